/*
 * Turns images into keypoints and descriptors and runs the pairwise matching over frame lists. An
 * image is made grey, scaled to the working resolution and perhaps contrast-equalised, then
 * searched level by level, and the keypoints are mapped back to input coordinates. The working
 * factor found during preparation has to travel with the image to the extraction step, which
 * undoes it. The list routines fill the frame records first and then call the virtual match of the
 * derived class.
 */
#include "vision/match/MatcherBase.h"

#include <opencv2/imgproc.hpp>

#include "vision/com/FundamentalMatrix.h"
#include "vision/com/ImageScaling.h"
#include "vision/com/KeyPointLists.h"
#include "vision/match/ImageSupport.h"
#include "vision/match/ScalePyramid.h"
#include "kestor/Console.h"
#include "vision/zarn/Log.h"
#include "vision/zarn/PerformanceEvaluator.h"
#include "vision/zarn/TextConversions.h"

namespace ormo {
namespace match {

namespace {

// Grid of every CLAHE object; its clip limit is set after creation.
const cv::Size kClaheTiles(8, 8);
// Has no effect on results, because applyClahe sets the caller's limit before it applies the
// object.
constexpr double kClaheCreationClipLimit = 40.0;

// Zero row standing in for a keypoint the extractor could not describe.
cv::Mat placeholderRow(const cv::Ptr<cv::Feature2D>& extractor) {
  // The extractor's own width and type keep the zero row compatible with the real rows it is
  // stacked with; 32 bytes is the fallback when the extractor reports no usable size or type.
  const int size = extractor->descriptorSize();
  const int type = extractor->descriptorType();
  if (size > 0 && type >= 0) return cv::Mat::zeros(1, size, type);
  return cv::Mat::zeros(1, 32, CV_8U);
}

}  // namespace

MatcherBase::~MatcherBase() = default;

float MatcherBase::workingScaleFactor(const cv::Mat& image) const {
  if (!m_useScale) return 1.0f;
  float sx = 1.0f, sy = 1.0f;
  com::scalingFactorsFromScaleStruct(image, m_scale, sx, sy);
  // Only the horizontal factor is used, for both axes; sy is dropped.
  return sx;
}

bool MatcherBase::prepareWorkImage(const cv::Mat& image, cv::Mat& work, float& factor) const {
  if (!acceptImage(image, "MatcherBase")) return false;
  if (m_convertToGrey && image.channels() > 1)
    cv::cvtColor(image, work, cv::COLOR_RGB2GRAY);
  else
    work = image.clone();
  // Measured on the input rather than on work; grey conversion leaves the size unchanged, so the
  // factor fits both.
  factor = workingScaleFactor(image);
  if (factor != 1.0f) work = com::scaleMat(work, factor);
  return !work.empty();
}

bool MatcherBase::applyClahe(const cv::Mat& work, int channels, double clipLimit, bool equalizeHist,
                             cv::Mat& out) const {
  if (!acceptImage(work, "CLAHE")) return false;
  // Shares pixels with work at first. The colour conversion below writes a different type and so
  // allocates a new buffer, leaving work untouched.
  cv::Mat grey = work;
  if (m_convertToGrey && channels != 1 && work.channels() != 1) {
    cv::cvtColor(work, grey, cv::COLOR_RGB2GRAY);
    // Histogram equalisation is defined for 8-bit images only.
    if (equalizeHist && grey.depth() == CV_8U) cv::equalizeHist(grey, grey);
  }
  // Stops what the first check lets through but CLAHE cannot take: float pixels, or a colour image
  // kept in colour because m_convertToGrey is clear.
  if (!acceptClaheInput(grey, "CLAHE")) return false;
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(kClaheCreationClipLimit, kClaheTiles);
  clahe->setClipLimit(clipLimit);
  clahe->apply(grey, out);
  return true;
}

void MatcherBase::getCLAHEImg(int channels, float, float& scale, cv::Mat& image, cv::Mat& out) {
  scale = workingScaleFactor(image);
  if (scale != 1.0f) image = com::scaleMat(image, scale);
  if (image.empty()) return;
  // The return value is not needed: callers pass an empty out and recognise a refusal by it still
  // being empty.
  applyClahe(image, channels, m_claheClipLimit, false, out);
}

void MatcherBase::extractKeyPointsInPyramids(const cv::Mat& image, float scale, bool usePyramid,
                                             std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) {
  if (image.empty()) return;
  if (!m_ptrDetector || (m_computeDescriptors && !m_ptrExtractor)) {
    zarn::printLine("MatcherBase: detector or extractor missing (initializeMatcher not run), no features extracted");
    return;
  }
  // With 4 levels and factor 1.3, an image 640 wide is searched at widths 640, 492, 379 and 291.
  const int levels = usePyramid ? m_iPyramidsLevels : 1;
  for (int i = 0; i < levels; ++i) {
    cv::Mat level;
    // Levels shrink as i grows, so once one is too small the later ones would be as well.
    if (!pyramidLevelImage(image, m_pyramidFactor, i, level)) break;
    std::vector<cv::KeyPoint> found;
    cv::Mat described;
    m_ptrDetector->detect(level, found);
    // Must run before the mapping below, since the extractor needs positions in level coordinates.
    // It may drop keypoints it cannot describe, which keeps found and described row for row in
    // step.
    if (m_computeDescriptors) m_ptrExtractor->compute(level, found, described);
    mapLevelKeyPoints(found, level.size(), image.size(), scale);
    if (found.empty()) continue;
    keypoints.insert(keypoints.end(), found.begin(), found.end());
    if (m_computeDescriptors) com::insertMat(descriptors, described);
  }
}

void MatcherBase::processOneFrame(com::FrameInfo& frame, bool usePyramid) {
  // A record that already has keypoints is left alone, so the list routines can be called again
  // without duplicating features.
  if (frame.image.empty() || !frame.keypoints.empty()) return;
  cv::Mat work;
  float factor = 1.0f;
  if (!prepareWorkImage(frame.image, work, factor)) return;
  extractKeyPointsInPyramids(work, factor, usePyramid, frame.keypoints, frame.descriptors);
}

void MatcherBase::processOneFrameWithCLAHE(com::FrameInfo& frame, bool usePyramid) {
  if (frame.image.empty()) return;
  // Works on a copy because getCLAHEImg may replace the image it is given; the record keeps its
  // original.
  cv::Mat work = frame.image.clone(), equalised;
  float factor = 1.0f;
  getCLAHEImg(frame.image.channels(), 0.0f, factor, work, equalised);
  if (equalised.empty()) return;
  extractKeyPointsInPyramids(equalised, factor, usePyramid, frame.keypoints, frame.descriptors);
}

void MatcherBase::processFrameWithMultipleAngles(cv::Mat& image, bool usePyramid,
                                                 std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) {
  if (image.empty()) return;
  cv::Mat equalised;
  float factor = 1.0f;
  // Here the caller's own image is replaced by the resized copy when the factor is not 1. The
  // keypoints still refer to the size it had on entry.
  getCLAHEImg(image.channels(), 0.0f, factor, image, equalised);
  if (equalised.empty()) return;
  extractKeyPointsInPyramids(equalised, factor, usePyramid, keypoints, descriptors);
}

void MatcherBase::extractKeyPointsWithDescriptors(const cv::Mat& image, cv::Mat& descriptors,
                                                  std::vector<cv::KeyPoint>& keypoints) {
  if (image.empty() || !acceptImage(image, "MatcherBase")) return;
  if (!m_ptrDetector || (m_computeDescriptors && !m_ptrExtractor)) {
    zarn::printLine("MatcherBase: detector or extractor missing (initializeMatcher not run), no features extracted");
    return;
  }
  // Cleared only after the checks, so a refused call leaves earlier results in place. The image is
  // used as given, without grey conversion, scaling or pyramid.
  keypoints.clear();
  m_ptrDetector->detect(image, keypoints);
  zarn::PerformanceEvaluator::collect("end m_ptrDetector");
  if (m_computeDescriptors && !keypoints.empty()) {
    m_ptrExtractor->compute(image, keypoints, descriptors);
    zarn::PerformanceEvaluator::collect("end m_ptrExtractor");
  }
}

void MatcherBase::processOnlyDescriptors(com::FrameInfo& frame) {
  if (frame.image.empty() || frame.keypoints.empty() || !frame.descriptors.empty()) return;
  if (!m_ptrExtractor) {
    zarn::printLine("MatcherBase: extractor missing (initializeMatcher not run), no descriptors computed");
    return;
  }
  cv::Mat work;
  float s = 1.0f;
  if (!prepareWorkImage(frame.image, work, s)) return;
  // The keypoints are in input coordinates while the extractor sees the work image: at factor 0.5,
  // a point at (100, 40) is described at (50, 20) and scaled back afterwards.
  std::vector<cv::KeyPoint> scaled = frame.keypoints;
  com::scaleKeyPoints(scaled, s);
  // One keypoint at a time, so that row k always belongs to keypoint k.
  cv::Mat rows;
  for (const cv::KeyPoint& kp : scaled) {
    std::vector<cv::KeyPoint> one{kp};
    cv::Mat d;
    m_ptrExtractor->compute(work, one, d);
    // The extractor empties the list when it cannot describe the point, for instance too near the
    // border; a zero row then holds its place.
    com::insertMat(rows, (!one.empty() && d.rows >= 1) ? d.row(0) : placeholderRow(m_ptrExtractor));
  }
  com::scaleKeyPoints(scaled, 1.0f / s);
  frame.keypoints = scaled;
  com::insertMat(frame.descriptors, rows);
}

void MatcherBase::matchMats(cv::Mat queryDescriptors, cv::Mat trainDescriptors, std::vector<cv::DMatch>& matches) {
  com::FrameInfo query, train;
  query.descriptors = queryDescriptors;
  train.descriptors = trainDescriptors;
  // The records carry no keypoints, so the frame-record form of DescriptorFeatureMatcher skips its
  // pruning here even with m_pruneWithF set.
  match(query, train, matches);
}

std::vector<cv::DMatch> MatcherBase::FlipMatches(std::vector<cv::DMatch> matches) {
  // The list was taken by value, so the caller's matches keep their direction.
  for (cv::DMatch& m : matches) std::swap(m.queryIdx, m.trainIdx);
  return matches;
}

FramePairMatches MatcherBase::CrossMatch(std::vector<com::FrameInfo>& frames) {
  FramePairMatches result;
  if (frames.size() < 2) return result;
  const int n = static_cast<int>(frames.size());
  processOneFrame(frames[0], true);
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      // The first pass of the outer loop extracts every remaining frame, so later pairs find their
      // records filled. With three frames, 1 and 2 are processed beside 0, and pair (1, 2) only
      // matches.
      if (i == 0) processOneFrame(frames[j], true);
      std::vector<cv::DMatch> matches;
      match(frames[i], frames[j], matches);
      // The flipped copy has to be made before the next line moves matches away.
      result[{j, i}] = FlipMatches(matches);
      result[{i, j}] = std::move(matches);
    }
  }
  return result;
}

FramePairMatches MatcherBase::matchOneToMany(std::vector<com::FrameInfo>& frames, int reference) {
  FramePairMatches result;
  if (frames.size() < 2) return result;
  const int n = static_cast<int>(frames.size());
  // An index outside the list selects the last frame: -1 with four frames means frame 3.
  if (reference < 0 || reference >= n) reference = n - 1;
  processOneFrame(frames[reference], true);
  for (int i = 0; i < n; ++i) {
    if (i == reference) continue;
    // Only the reference is searched over the pyramid; the other frames are searched at one level.
    processOneFrame(frames[i], false);
    std::vector<cv::DMatch> matches;
    match(frames[reference], frames[i], matches);
    result[{i, reference}] = FlipMatches(matches);
    result[{reference, i}] = std::move(matches);
  }
  return result;
}

void MatcherBase::PruneMatchesBasedOnF(std::vector<cv::KeyPoint> query, std::vector<cv::KeyPoint> train,
                                       std::vector<cv::DMatch>& matches) {
  const int before = static_cast<int>(matches.size());
  zarn::Log::i("Prune based on F, " + zarn::dIntToString(before) + " Matches before", "MatcherBase");
  zarn::Log::i("Prune based on F, " + zarn::dIntToString(static_cast<int>(query.size())) +
                   " Query size and train size: " + zarn::dIntToString(static_cast<int>(train.size())),
               "MatcherBase");
  std::vector<cv::KeyPoint> good1, good2;
  // Reduces matches in place; the two point lists it also fills are not used further.
  com::GetFundamentalMat(query, train, good1, good2, matches);
  zarn::Log::i("After F: " + zarn::dIntToString(static_cast<int>(matches.size())), "MatcherBase");
}

bool MatcherBase::initializeMatcher() {
  return initFeatureDetector() && initDescriptorExtractor() && initDescriptorMatcher();
}

}  // namespace match
}  // namespace ormo

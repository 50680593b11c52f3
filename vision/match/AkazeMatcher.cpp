/*
 * Finds AKAZE keypoints with their descriptors in frames and marker views. The entry points differ
 * in how they prepare the image: plain scaling, scaling plus CLAHE, or CLAHE with a fixed clip
 * limit. They all end in extractKeyPoints, which runs the one configured detector over one or
 * several pyramid levels and maps the finds back. The working scale factor therefore travels with
 * the image from preparation to extraction. Settings changed through the setters affect the
 * extractions that follow.
 */
#include "vision/match/AkazeMatcher.h"

#include "vision/com/ImageScaling.h"
#include "vision/com/KeyPointLists.h"
#include "vision/match/ImageSupport.h"
#include "vision/match/ScalePyramid.h"
#include "vision/zarn/PerformanceEvaluator.h"

namespace ormo {
namespace match {

namespace {

constexpr double kDetectorThreshold = 0.003;
constexpr float kAkazeMaxDistance = 0.3f;
constexpr float kAkazeRatio = 0.963736f;
// Clip limit of the synthetic marker views, whatever m_claheClipLimit holds.
constexpr double kMultipleAnglesClipLimit = 4.0;
// Octave layers in and out of scanner mode.
constexpr int kScannerOctaveLayers = 4;
constexpr int kLiveOctaveLayers = 1;

}  // namespace

AkazeMatcher::AkazeMatcher() {
  m_ptrAkaze = cv::AKAZE::create();
  m_threshold = kDetectorThreshold;
  m_ptrAkaze->setThreshold(m_threshold);
  // KAZE descriptors are float vectors, which fits the "BruteForce" matcher and its L2 distance;
  // binary descriptors would need a Hamming matcher instead.
  m_ptrAkaze->setDescriptorType(cv::AKAZE::DESCRIPTOR_KAZE);
  m_ptrAkaze->setDiffusivity(cv::KAZE::DIFF_PM_G1);
  initDescriptorMatcher();
  m_scannerMode = false;
  m_equalizeHist = false;
  m_crossCheck = false;
  m_nOctave = 5;
  m_nOctaveLayers = 2;
  m_maxDistance = kAkazeMaxDistance;
  m_ratio = kAkazeRatio;
}

AkazeMatcher::~AkazeMatcher() = default;

// Creates a separate object with default settings. The extraction in this class runs on
// m_ptrAkaze, so changes to m_ptrDetector do not affect it.
bool AkazeMatcher::initFeatureDetector() {
  m_ptrDetector = cv::AKAZE::create();
  return true;
}

bool AkazeMatcher::initDescriptorExtractor() {
  m_ptrExtractor = cv::AKAZE::create();
  return true;
}

bool AkazeMatcher::initDescriptorMatcher() {
  m_ptrMatcher = cv::DescriptorMatcher::create("BruteForce");
  return true;
}

// Replaces any layer count set before. Switching the mode off gives 1 layer and does not bring
// back an earlier value.
void AkazeMatcher::setScannerMode(bool on) {
  m_scannerMode = on;
  m_nOctaveLayers = on ? kScannerOctaveLayers : kLiveOctaveLayers;
  m_ptrAkaze->setNOctaveLayers(m_nOctaveLayers);
}

// Member and detector are set together, because extraction works from the detector's own value.
void AkazeMatcher::setNOctave(int count) {
  m_nOctave = count;
  m_ptrAkaze->setNOctaves(count);
}

void AkazeMatcher::setNOctaveLayers(int count) {
  m_nOctaveLayers = count;
  m_ptrAkaze->setNOctaveLayers(count);
}

// Appends to both outputs. Row i of descriptors has to describe keypoint i, so the two must be
// passed in already aligned, usually both empty.
void AkazeMatcher::extractKeyPoints(const cv::Mat& image, float scale, bool usePyramid,
                                    std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) {
  zarn::PerformanceEvaluator::collect("detectAndCompute");
  const int levels = usePyramid ? m_iPyramidsLevels : 1;
  // Detection and description are one call, so without descriptors nothing is detected.
  for (int i = 0; m_computeDescriptors && !image.empty() && i < levels; ++i) {
    cv::Mat level;
    // A level that cannot be made ends the whole pyramid, and what earlier levels found is kept.
    if (!pyramidLevelImage(image, m_pyramidFactor, i, level)) break;
    std::vector<cv::KeyPoint> found;
    cv::Mat described;
    m_ptrAkaze->detectAndCompute(level, cv::noArray(), found, described);
    // The finds are still in the pixels of this level, so they must be mapped before joining those
    // of other levels. Passing scale lets the working factor be undone in the same step.
    mapLevelKeyPoints(found, level.size(), image.size(), scale);
    // Skips only this level; nothing is added to either output, so keypoints and descriptor rows
    // stay in step.
    if (found.empty()) continue;
    keypoints.insert(keypoints.end(), found.begin(), found.end());
    com::insertMat(descriptors, described);
  }
  zarn::PerformanceEvaluator::collect("detectAndComputeEND");
}

void AkazeMatcher::processOneFrame(com::FrameInfo& frame, bool usePyramid) {
  // A frame that already has keypoints counts as processed, so a repeated call does nothing
  // instead of appending duplicates.
  if (frame.image.empty() || !frame.keypoints.empty()) return;
  cv::Mat work;
  float factor = 1.0f;
  if (!prepareWorkImage(frame.image, work, factor)) return;
  zarn::PerformanceEvaluator::collect("extractKeyPoints");
  extractKeyPoints(work, factor, usePyramid, frame.keypoints, frame.descriptors);
  zarn::PerformanceEvaluator::collect("extractKeyPointsEnd");
}

void AkazeMatcher::extractWithClahe(const cv::Mat& image, double clipLimit, bool usePyramid,
                                    std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) {
  cv::Mat work = image.clone();
  // Measured before scaling and passed on below, since the keypoints have to return to the
  // coordinates of the unscaled image.
  const float factor = workingScaleFactor(work);
  if (factor != 1.0f) work = com::scaleMat(work, factor);
  cv::Mat equalised;
  if (work.empty() || !applyClahe(work, image.channels(), clipLimit, m_equalizeHist, equalised)) return;
  zarn::PerformanceEvaluator::collect("extractKeyPoints");
  extractKeyPoints(equalised, factor, usePyramid, keypoints, descriptors);
  zarn::PerformanceEvaluator::collect("extractKeyPointsEnd");
}

// Existing keypoints are not checked here, unlike in processOneFrame: a second call on the same
// frame appends its finds again.
void AkazeMatcher::processOneFrameWithCLAHE(com::FrameInfo& frame, bool usePyramid) {
  if (frame.image.empty()) return;
  extractWithClahe(frame.image, m_claheClipLimit, usePyramid, frame.keypoints, frame.descriptors);
}

void AkazeMatcher::processFrameWithMultipleAngles(cv::Mat& image, bool usePyramid,
                                                  std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) {
  if (image.empty()) return;
  // The clip limit is fixed, so m_claheClipLimit does not influence this path.
  extractWithClahe(image, kMultipleAnglesClipLimit, usePyramid, keypoints, descriptors);
}

void AkazeMatcher::extractKeyPointsWithDescriptors(const cv::Mat& image, cv::Mat& descriptors,
                                                   std::vector<cv::KeyPoint>& keypoints) {
  // On an early return both outputs keep their earlier contents.
  if (image.empty() || !acceptImage(image, "AkazeMatcher")) return;
  // Collecting in a fresh record means the outputs are replaced at the end, not extended as in the
  // other entry points.
  com::FrameInfo extracted(image);
  // The keypoints are divided by the working factor, so the image is
  // extracted at that factor too (1 with the system's settings).
  const float factor = workingScaleFactor(image);
  const cv::Mat work = factor != 1.0f ? com::scaleMat(image, factor) : image;
  zarn::PerformanceEvaluator::collect("extractKeyPoints");
  extractKeyPoints(work, factor, true, extracted.keypoints, extracted.descriptors);
  zarn::PerformanceEvaluator::collect("extractKeyPointsEnd");
  // The clone gives the caller descriptor data of its own.
  descriptors = extracted.descriptors.clone();
  keypoints = extracted.keypoints;
}

}  // namespace match
}  // namespace ormo

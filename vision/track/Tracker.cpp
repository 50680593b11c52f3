/*
 * Finds a marker in camera images by matching descriptors and solving the pose from the matched
 * points. The overload taking keypoints and descriptors goes through doCaching, findPose and
 * rebuildCacheFromInliers and keeps a cache of recently seen marker points; the image and frame
 * overloads go through trackFeaturesOnCurrentFrame, which has a separate record cache. Both try
 * their cache before the whole marker and write m_R and m_T only after a successful solve. Marker
 * keypoints, descriptors and world points share one index, so whatever adds or drops entries must
 * treat them alike. A second copy of the marker in m_overallCache allows the working marker to be
 * restored after trimming.
 */
#include "vision/track/Tracker.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/calib3d.hpp>

#include "vision/com/PoseMatrices.h"
#include "vision/match/SLAMTrackerMatcher.h"
#include "vision/track/PnPRANSACSolver.h"
#include "vision/track/_2DInitializer.h"
#include "kestor/Console.h"
#include "vision/zarn/PerformanceEvaluator.h"

namespace ormo {
namespace slam {

namespace {

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool validIndex(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// A fresh 3x1 double copy, so that no earlier header of the result is touched.
cv::Mat freshDouble(const cv::Mat& m) {
  cv::Mat out;
  m.convertTo(out, CV_64F);
  return out;
}

}  // namespace

// initInitializer passes m_ptrFeatureMatcher on, so initMatcher has to run before it. The calls
// are qualified because virtual dispatch does not reach a derived class from a constructor.
Tracker::Tracker(cv::Mat cameraMatrix, cv::Mat distCoeffs)
    : m_cameraMatrix(std::move(cameraMatrix)), m_distCoeffs(std::move(distCoeffs)) {
  m_markerFrame = std::make_unique<com::FrameInfo>();
  m_currentFrame = std::make_unique<com::FrameInfo>();
  Tracker::resetTracker();
  m_matches = std::make_unique<std::vector<cv::DMatch>>();
  m_matchedKeypoints = std::make_unique<std::vector<cv::KeyPoint>>();
  Tracker::initMatcher();
  Tracker::initInitializer();
  Tracker::initPnPSolver();
}

Tracker::~Tracker() = default;

// Assigning a cv::Mat shares its data, so later writes by the caller into the same matrix also
// change the intrinsics used here.
void Tracker::setIntrinsicMatrix(cv::Mat cameraMatrix) { m_cameraMatrix = cameraMatrix; }

bool Tracker::init(cv::Mat& image, cv::Mat rotation) {
  if (m_initialized) return true;
  if (!m_ptrFeatureMatcher || !m_ptrInitializer || !m_ptrPnPSolver) return false;
  if (!m_ptrInitializer->init(image)) return false;
  com::FrameInfo marker = m_ptrInitializer->getCache();
  // Tested before m_markerFrame is assigned, so a picture without features leaves the present
  // marker record as it was.
  if (marker.keypoints.empty()) return false;  // nothing that could ever be found
  *m_markerFrame = marker;
  m_markerWorldPoints = m_ptrInitializer->getWorldPoints();
  initOverallCache();
  m_R = m_markerFrame->getR();
  m_T = m_markerFrame->getT();
  initRotationMatrix(rotation);
  m_initialized = true;
  return m_initialized;
}

// The pose returns to its start values and both frames become empty records. Frame ids are taken
// from the incremented counter, so the next frame tracked gets id 1.
void Tracker::resetTracker() {
  com::getZeroDegrees2DRotationMatrix(m_R);
  com::getZeroTranslationVector(m_T);
  m_markerFrame = std::make_unique<com::FrameInfo>();
  m_currentFrame = std::make_unique<com::FrameInfo>();
  m_currentWorldPoints.clear();
  m_markerWorldPoints.clear();
  m_overallCache.keypoints.clear();
  m_overallCache.descriptors = cv::Mat();
  m_overallCacheWorldPoints.clear();
  m_overallCacheColors.clear();
  m_frameCounter = 0;
}

bool Tracker::trackFeatures(cv::Mat& image, cv::Mat rotation) {
  if (!checkPointers()) return false;
  m_currentFrame = std::make_unique<com::FrameInfo>(image);
  m_currentFrame->id = ++m_frameCounter;
  m_ptrFeatureMatcher->processOneFrame(*m_currentFrame, true);
  return trackFeaturesOnCurrentFrame(*m_currentFrame, rotation);
}

bool Tracker::trackFeatures(com::FrameInfo& frame, cv::Mat rotation) {
  if (!checkPointers()) return false;
  frame.id = ++m_frameCounter;
  m_ptrFeatureMatcher->processOneFrame(frame, true);
  *m_currentFrame = frame;
  // The search runs on the caller's frame, which therefore receives the pose; m_currentFrame was
  // copied before the solve.
  return trackFeaturesOnCurrentFrame(frame, rotation);
}

bool Tracker::trackFeatures(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors,
                            std::vector<cv::KeyPoint>& matchedKeypoints, cv::Mat& matchedDescriptors,
                            cv::Mat /*unused*/) {
  if (!m_ptrFeatureMatcher || !m_ptrPnPSolver) return false;
  if (static_cast<int>(keypoints.size()) != descriptors.rows) return false;
  // The cache is checked as well as the marker because doCaching appends query rows to it, and
  // cv::Mat::push_back rejects rows of another type or width.
  if (!matchable(descriptors, m_markerFrame->descriptors) || !matchable(descriptors, m_cacheDescriptors))
    return false;

  m_matches->clear();
  // The flag is read and then cleared before the search, so any early return below leaves it false
  // and the next search starts from the whole marker instead of the cache.
  const bool cacheTrusted = m_lastSearchSolved;
  m_lastSearchSolved = false;
  doCaching(keypoints, descriptors, cacheTrusted);
  if (m_matches->size() < static_cast<size_t>(kMinMatchesToSolve)) return false;

  // These outputs hold every match, not just the inliers, and they are filled before the solve, so
  // they are also set when no pose is found.
  matchedKeypoints.clear();
  cv::Mat rows;
  for (const cv::DMatch& m : *m_matches) {
    matchedKeypoints.push_back(keypoints[m.queryIdx]);
    rows.push_back(descriptors.row(m.queryIdx));
  }
  matchedDescriptors = rows.clone();
  m_lastSearchSolved = findPose();
  return m_lastSearchSolved;
}

bool Tracker::matchable(const cv::Mat& query, const cv::Mat& train) {
  if (query.empty() || train.empty()) return true;  // gives no matches, harmlessly
  return query.type() == train.type() && query.cols == train.cols;
}

// Fills the correspondence lists, from the cache if possible and otherwise from the whole marker.
// The cache is used only after a solved search and when both it and the last list of world points
// hold more than 2m entries: with m = 20 that means at least 41 of each. With a solver that
// filters, the world points are the last inliers, so a weak solve also sends the search back to
// the whole marker.
void Tracker::doCaching(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors, bool cacheTrusted) {
  const int m = m_minPointsToSolvePnP;
  const size_t threshold = static_cast<size_t>(2 * m);
  const bool useCache =
      cacheTrusted && m_cacheMarkerIndices.size() > threshold && m_currentWorldPoints.size() > threshold;

  if (useCache) {
    zarn::PerformanceEvaluator::collect("matchCached");
    m_ptrFeatureMatcher->match(keypoints, descriptors, m_cacheDescriptors, m_cacheKeypoints, *m_matches);
    zarn::PerformanceEvaluator::collect("matchCachedEnd");
    if (m_matches->size() >= static_cast<size_t>(m)) {
      // Position k in the world, image and cache-index lists belongs to the same match, which lets
      // an inlier number be traced back to its cache entry. A cached row number is first
      // translated to a marker point through m_cacheMarkerIndices.
      clearCorrespondences();
      for (const cv::DMatch& match : *m_matches) {
        m_matchedCacheIndices.push_back(match.trainIdx);
        m_currentWorldPoints.push_back(m_markerWorldPoints[m_cacheMarkerIndices[match.trainIdx]]);
        m_currentImagePoints.emplace_back(keypoints[match.queryIdx].pt);
      }
      return;
    }
    // Too few cached matches: the cache stays and the whole marker is tried.
  } else {
    clearCache();
  }

  zarn::PerformanceEvaluator::collect("match");
  m_ptrFeatureMatcher->match(keypoints, descriptors, m_markerFrame->descriptors, m_markerFrame->keypoints,
                             *m_matches);
  zarn::PerformanceEvaluator::collect("matchEnd");
  if (m_matches->size() <= static_cast<size_t>(m)) return;

  clearCorrespondences();
  // Room is made before anything is appended, and n caps the matches taken so that the cache
  // cannot exceed its limit.
  const int n = resizeCache(static_cast<int>(m_matches->size() + m_cacheMarkerIndices.size()));
  for (int i = 0; i < n; ++i) {
    const cv::DMatch& match = (*m_matches)[i];
    const int p = match.trainIdx;
    if (!validIndex(p, m_markerWorldPoints.size()) || !validIndex(p, m_markerFrame->keypoints.size()))
      continue;
    if (contains(m_cacheMarkerIndices, p)) continue;  // one correspondence per marker point
    // Read before the entry is appended, so it names the new entry's position: with 380 entries in
    // the cache the first new one gets 380.
    m_matchedCacheIndices.push_back(static_cast<int>(m_cacheMarkerIndices.size()));
    // The cache stores the descriptor seen in the current image rather than the marker's own, so
    // the next search compares against the latest appearance; keypoint and point still come from
    // the marker.
    m_cacheDescriptors.push_back(descriptors.row(match.queryIdx));
    m_cacheKeypoints.push_back(m_markerFrame->keypoints[p]);
    m_cacheMarkerIndices.push_back(p);
    m_currentWorldPoints.push_back(m_markerWorldPoints[p]);
    m_currentImagePoints.emplace_back(keypoints[match.queryIdx].pt);
  }
}

// Drops entries from the front until the wanted total fits, and returns how many matches may be
// added. With a limit of 500, 450 entries and 120 matches, wanted is 570, so the first 70 go, 380
// stay and 120 is returned. With 50 entries and 600 matches the excess of 150 is larger than the
// cache, which is emptied, and 500 is returned.
int Tracker::resizeCache(int wanted) {
  const int size = static_cast<int>(m_cacheMarkerIndices.size());
  const int excess = wanted - m_cacheLimit;
  if (excess > 0) {
    if (excess <= size) {
      std::vector<int> newest;
      for (int e = excess; e < size; ++e) newest.push_back(e);
      keepCacheEntries(newest);
    } else {
      clearCache();
    }
  }
  return std::min(m_cacheLimit, static_cast<int>(m_matches->size()));
}

// Solves from the correspondence lists left by doCaching. The solver may shrink the point lists,
// but the inlier numbers refer to the lists as passed in, so they still fit m_matchedCacheIndices,
// which is not shrunk.
bool Tracker::findPose() {
  if (m_matches->size() < static_cast<size_t>(m_minPointsToSolvePnP)) return false;
  cv::Mat rvec, tvec;
  m_inliers.clear();
  const bool solved = m_ptrPnPSolver->findPoseExt(m_currentWorldPoints, m_currentImagePoints, m_cameraMatrix,
                                                  m_distCoeffs, rvec, tvec, true, m_inliers);
  m_inliersCount = static_cast<int>(m_inliers.size());
  if (m_inliersCount == 0) m_currentWorldPoints.clear();  // the next search skips the cache
  // The solver can be replaced through setPnPSolver, so the shape of its result is checked before
  // it is used as a pose.
  if (!solved || rvec.total() != 3 || tvec.total() != 3) return false;

  rebuildCacheFromInliers();
  cv::Mat R;
  cv::Rodrigues(freshDouble(rvec), R);
  m_R = R;
  // reshape makes the translation 3x1 even if the solver returned it as a row.
  m_T = freshDouble(tvec).reshape(1, 3);
  return true;
}

// Drops the entries that were matched but turned out to be outliers. Unmatched entries come first
// and inliers last, and since resizeCache drops from the front, confirmed entries survive longest.
// Example: with entries 0 to 4, matched entries {1, 3, 4} and inliers {0, 2}, the new order is 0,
// 2, 1, 4 and entry 3 is gone.
void Tracker::rebuildCacheFromInliers() {
  const size_t size = m_cacheMarkerIndices.size();
  if (size == 0) return;
  std::vector<char> referenced(size, 0);
  for (int entry : m_matchedCacheIndices)
    if (validIndex(entry, size)) referenced[entry] = 1;

  std::vector<int> kept, keptMarkers;
  auto keep = [&](int entry) {
    // The cached search can pair several keypoints with one entry, which would otherwise be stored
    // more than once.
    if (contains(keptMarkers, m_cacheMarkerIndices[entry])) return;
    kept.push_back(entry);
    keptMarkers.push_back(m_cacheMarkerIndices[entry]);
  };
  for (size_t e = 0; e < size; ++e)
    if (!referenced[e]) keep(static_cast<int>(e));
  for (int i : m_inliers)
    if (validIndex(i, m_matchedCacheIndices.size()) && validIndex(m_matchedCacheIndices[i], size))
      keep(m_matchedCacheIndices[i]);
  keepCacheEntries(kept);
}

// Rebuilds the three cache lists in the order given, so the caller decides which entries count as
// oldest. The rows are copied into a new matrix, and an empty list leaves the cache empty. The
// entries must be valid positions, as they are not checked here.
void Tracker::keepCacheEntries(const std::vector<int>& entries) {
  cv::Mat descriptors;
  std::vector<cv::KeyPoint> keypoints;
  std::vector<int> markerIndices;
  for (int e : entries) {
    descriptors.push_back(m_cacheDescriptors.row(e));
    keypoints.push_back(m_cacheKeypoints[e]);
    markerIndices.push_back(m_cacheMarkerIndices[e]);
  }
  m_cacheDescriptors = descriptors;
  m_cacheKeypoints = std::move(keypoints);
  m_cacheMarkerIndices = std::move(markerIndices);
}

void Tracker::clearCache() {
  m_cacheDescriptors = cv::Mat();
  m_cacheKeypoints.clear();
  m_cacheMarkerIndices.clear();
}

// The three lists are parallel and have to be emptied together.
void Tracker::clearCorrespondences() {
  m_currentImagePoints.clear();
  m_currentWorldPoints.clear();
  m_matchedCacheIndices.clear();
}

void Tracker::setMatcher(cv::Ptr<match::IMatcher> matcher) {
  // A null pointer is ignored, so the matcher already installed stays in use.
  if (matcher) m_ptrFeatureMatcher = matcher;
}

void Tracker::setPnPSolver(cv::Ptr<IPnPSolver> solver) {
  if (solver) m_ptrPnPSolver = solver;
}

bool Tracker::initMatcher() {
  cv::Ptr<match::SLAMTrackerMatcher> matcher = cv::makePtr<match::SLAMTrackerMatcher>();
  matcher->initFeatureDetector();
  matcher->initDescriptorExtractor();
  matcher->initDescriptorMatcher();
  m_ptrFeatureMatcher = matcher;
  return true;
}

bool Tracker::initPnPSolver() {
  m_ptrPnPSolver = cv::makePtr<PnPRANSACSolver>();
  return true;
}

bool Tracker::initInitializer() {
  m_ptrInitializer = cv::makePtr<_2DInitializer>(m_ptrFeatureMatcher);
  return true;
}

cv::Mat& Tracker::getT() { return m_T; }

cv::Mat Tracker::getRvec() {
  cv::Mat rvec;
  if (!m_R.empty()) cv::Rodrigues(m_R, rvec);
  return rvec;
}

cv::Mat& Tracker::getR() { return m_R; }

cv::Mat& Tracker::getInitR() { return m_initR; }

void Tracker::setInitR(cv::Mat& rotation) {
  // The clone keeps later changes to the caller's matrix out of the stored rotation.
  m_initR = rotation.empty() ? cv::Mat::eye(3, 3, CV_64F) : rotation.clone();
}

std::vector<cv::Point_<double>>& Tracker::getCurrentFrameImagePoints() { return m_currentImagePoints; }

std::vector<cv::Point3_<double>>& Tracker::getCurrentWorldPoints() { return m_currentWorldPoints; }

// Tracks one analysed frame with lists of its own, so the correspondences and the cache of the
// descriptor search are not touched. The record cache is tried first; with fewer than m matches
// from it, the whole marker is matched and the record cache rebuilt.
bool Tracker::trackFeaturesOnCurrentFrame(com::FrameInfo& frame, cv::Mat rotation) {
  if (frame.image.empty() || frame.keypoints.empty()) return false;
  if (!checkPointers()) return false;
  if (static_cast<int>(frame.keypoints.size()) != frame.descriptors.rows) return false;
  if (!matchable(frame.descriptors, m_markerFrame->descriptors)) return false;
  const size_t m = static_cast<size_t>(m_minPointsToSolvePnP);

  std::vector<cv::Point3_<double>> world;
  std::vector<cv::Point_<double>> image;
  std::vector<int> queryIndices;
  std::vector<cv::DMatch> matches;
  bool fromCache = false;
  if (m_recordCache.descriptors.rows > kMinMatchesToSolve) {
    m_ptrFeatureMatcher->match(frame, m_recordCache, matches);
    if (matches.size() >= m) {
      fromCache = true;
      for (const cv::DMatch& match : matches) {
        if (!validIndex(match.trainIdx, m_recordCacheWorldPoints.size())) continue;
        world.push_back(m_recordCacheWorldPoints[match.trainIdx]);
        image.emplace_back(frame.keypoints[match.queryIdx].pt);
        // Remembers which keypoint each accepted pair came from, because skipped matches make pair
        // numbers differ from match numbers. If matches with keypoints 4, 9 and 2 arrive and the
        // second is skipped, the list is {4, 2}, and inlier 1 means keypoint 2.
        queryIndices.push_back(match.queryIdx);
      }
    }
  }
  if (!fromCache) {
    m_ptrFeatureMatcher->match(frame, *m_markerFrame, matches);
    if (matches.size() < m) frame.hasPose = false;
    // Emptied even when this search finds little, so the next frame then goes to the whole marker
    // again.
    m_recordCache = com::FrameInfo();
    m_recordCacheWorldPoints.clear();
    for (const cv::DMatch& match : matches) {
      if (!validIndex(match.trainIdx, m_markerWorldPoints.size())) continue;
      world.push_back(m_markerWorldPoints[match.trainIdx]);
      image.emplace_back(frame.keypoints[match.queryIdx].pt);
      queryIndices.push_back(match.queryIdx);
    }
    // The cache is filled before the solve and so holds all valid matches, outliers included, with
    // the marker's own descriptors.
    if (matches.size() > static_cast<size_t>(kMinMatchesToSolve)) {
      for (const cv::DMatch& match : matches) {
        if (!validIndex(match.trainIdx, m_markerWorldPoints.size())) continue;
        m_recordCache.descriptors.push_back(m_markerFrame->descriptors.row(match.trainIdx));
        m_recordCache.keypoints.push_back(m_markerFrame->keypoints[match.trainIdx]);
        m_recordCacheWorldPoints.push_back(m_markerWorldPoints[match.trainIdx]);
      }
    }
  }
  // The pair count is tested separately since invalid indices may have been skipped above.
  if (matches.size() < m || world.size() < m) return false;

  zarn::printLine("finding Pose: ", world.size());
  cv::Mat rvec, tvec;
  std::vector<int> inliers;
  const bool solved = m_ptrPnPSolver->findPoseExt(world, image, m_cameraMatrix, m_distCoeffs, rvec, tvec, true,
                                                  inliers);
  m_inliersCount = static_cast<int>(inliers.size());
  if (!solved || rvec.total() != 3 || tvec.total() != 3) return false;

  // Replaced only after a solve, so getMarkerCenter and getKeyPointsMatchingResult keep reporting
  // the last successful frame.
  m_matchedKeypoints->clear();
  for (int i : inliers)
    if (validIndex(i, queryIndices.size())) m_matchedKeypoints->push_back(frame.keypoints[queryIndices[i]]);
  cv::Mat R;
  cv::Rodrigues(freshDouble(rvec), R);
  m_R = R;
  m_T = freshDouble(tvec).reshape(1, 3);
  frame.setP(m_R, m_T);
  if (!rotation.empty()) m_lastRotation = rotation.clone();
  return true;
}

void Tracker::initRotationMatrix(cv::Mat& rotation) {
  // The reference is written to, so a caller passing an empty matrix gets the identity back.
  if (rotation.empty()) rotation = cv::Mat::eye(3, 3, CV_64F);
  setInitR(rotation);
}

void Tracker::initOverallCache() {
  // Plain assignment would share the matrix with the working marker, whereas the vectors below are
  // copied by value.
  m_overallCache.descriptors = m_markerFrame->descriptors.clone();
  m_overallCache.keypoints = m_markerFrame->keypoints;
  m_overallCacheWorldPoints = m_markerWorldPoints;
  m_overallCacheColors = m_markerColors;
}

// Averages the matched keypoints: (10, 20) and (30, 40) give (20, 30). Without matched keypoints,
// center is left unchanged.
void Tracker::getMarkerCenter(cv::Point_<float>& center) {
  if (m_matchedKeypoints->empty()) return;
  double x = 0, y = 0;
  for (const cv::KeyPoint& k : *m_matchedKeypoints) {
    x += k.pt.x;
    y += k.pt.y;
  }
  const double n = static_cast<double>(m_matchedKeypoints->size());
  center = cv::Point_<float>(static_cast<float>(x / n), static_cast<float>(y / n));
}

// Appends to the caller's list without clearing it.
void Tracker::getKeyPointsMatchingResult(std::vector<cv::KeyPoint>& keypoints) {
  keypoints.insert(keypoints.end(), m_matchedKeypoints->begin(), m_matchedKeypoints->end());
}

// Six is the floor, so a request for 4 is stored as 6.
void Tracker::setMinPointsToSolvePnP(int count) { m_minPointsToSolvePnP = std::max(6, count); }

bool Tracker::checkPointers() { return m_initialized && m_ptrFeatureMatcher && m_ptrPnPSolver; }

// Adds the keypoints of a frame with a known pose to the marker by intersecting their viewing rays
// with the plane z = 0. The pose maps marker to camera space, so the camera centre is -R^T t. With
// R the identity, t = (0, 0, 2), focal length 800 and principal point (320, 240), keypoint (400,
// 240) gives centre (0, 0, -2), ray (0.1, 0, 1), along = 2 and the point (0.2, 0, 0).
void Tracker::enlargeCachedCloud(com::FrameInfo& frame) {
  if (!frame.hasPose || frame.keypoints.empty()) return;
  if (static_cast<int>(frame.keypoints.size()) != frame.descriptors.rows) return;
  if (!matchable(frame.descriptors, m_markerFrame->descriptors)) return;
  if (m_cameraMatrix.rows != 3 || m_cameraMatrix.cols != 3) return;

  const cv::Matx33d K = cv::Matx33d(freshDouble(m_cameraMatrix));
  const cv::Matx33d Kinv = K.inv();
  const cv::Matx33d R = cv::Matx33d(frame.getR());
  const cv::Vec3d t = cv::Vec3d(frame.getT());
  const cv::Vec3d centre = -(R.t() * t);
  const bool withColours = !m_markerColors.empty();
  for (size_t j = 0; j < frame.keypoints.size(); ++j) {
    const cv::KeyPoint& k = frame.keypoints[j];
    const cv::Vec3d ray = R.t() * (Kinv * cv::Vec3d(k.pt.x, k.pt.y, 1.0));
    // A ray parallel to the plane never meets it, and dividing by its z would blow up.
    if (std::abs(ray[2]) < 1e-12) continue;
    const double along = -centre[2] / ray[2];
    // Written as a negation so that a NaN is skipped too.
    if (!(along > 0)) continue;  // the plane lies behind the camera on this ray
    const cv::Point3_<double> point(centre[0] + along * ray[0], centre[1] + along * ray[1], 0.0);
    const cv::Mat row = frame.descriptors.row(static_cast<int>(j));
    m_markerFrame->keypoints.push_back(k);
    m_markerFrame->descriptors.push_back(row);
    m_markerWorldPoints.push_back(point);
    m_overallCache.keypoints.push_back(k);
    m_overallCache.descriptors.push_back(row);
    m_overallCacheWorldPoints.push_back(point);
    // The colour list is padded only if the marker has colours, which keeps it either empty or in
    // step with the points.
    if (withColours) {
      m_markerColors.emplace_back(0.f, 0.f, 0.f);  // new points carry no colour
      m_overallCacheColors.emplace_back(0.f, 0.f, 0.f);
    }
  }
  freeUpCachedCloud();
}

// New points are appended at the end, so the marker's original features are the first to be
// dropped. Only the working marker is trimmed; m_overallCache keeps its entries.
void Tracker::freeUpCachedCloud() {
  const int size = static_cast<int>(m_markerWorldPoints.size());
  if (size > kEnlargedMarkerLimit) dropOldestMarkerEntries(size - kEnlargedMarkerLimit);
}

void Tracker::fetchFromOverallToCache() {
  m_markerFrame->keypoints = m_overallCache.keypoints;
  m_markerFrame->descriptors = m_overallCache.descriptors.clone();
  m_markerWorldPoints = m_overallCacheWorldPoints;
  m_markerColors = m_overallCacheColors;
  // The cached marker indices refer to the numbering before the restore, so they cannot be kept.
  clearCache();
  const int size = static_cast<int>(m_markerWorldPoints.size());
  if (size > kRestoredMarkerLimit) dropOldestMarkerEntries(size - kRestoredMarkerLimit);
}

// Removes the first count entries from all marker lists and renumbers the cache. With count = 100,
// marker point 100 becomes 0, a cache entry for point 130 now refers to 30, and one for point 99
// is removed. The record cache stores copies of points instead of indices and needs no
// renumbering.
void Tracker::dropOldestMarkerEntries(int count) {
  const int size = static_cast<int>(m_markerWorldPoints.size());
  count = std::min(count, size);
  if (count <= 0) return;
  m_markerWorldPoints.erase(m_markerWorldPoints.begin(), m_markerWorldPoints.begin() + count);
  std::vector<cv::KeyPoint>& keypoints = m_markerFrame->keypoints;
  keypoints.erase(keypoints.begin(), keypoints.begin() + std::min<size_t>(count, keypoints.size()));
  cv::Mat& descriptors = m_markerFrame->descriptors;
  // rowRange is only a view of the old matrix; the clone lets the dropped rows be released.
  descriptors = count < descriptors.rows ? descriptors.rowRange(count, descriptors.rows).clone() : cv::Mat();
  if (m_markerColors.size() >= static_cast<size_t>(count))
    m_markerColors.erase(m_markerColors.begin(), m_markerColors.begin() + count);

  // Cache entries of dropped points go; the others follow the renumbering.
  std::vector<int> kept;
  for (size_t e = 0; e < m_cacheMarkerIndices.size(); ++e)
    if (m_cacheMarkerIndices[e] >= count) kept.push_back(static_cast<int>(e));
  // Entries of dropped points must go before the subtraction, which would turn their indices
  // negative.
  keepCacheEntries(kept);
  for (int& index : m_cacheMarkerIndices) index -= count;
  // These are positions in the cache as it was before the removal and no longer fit it.
  m_matchedCacheIndices.clear();
}

}  // namespace slam
}  // namespace ormo

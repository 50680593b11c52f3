// Marker tracker: finds a known marker in the features of a camera frame and
// solves the camera pose relative to the marker.
//
// A marker is three parallel lists: the keypoints and descriptor rows of
// m_markerFrame and one marker-space point per keypoint in
// m_markerWorldPoints (plus one colour per point in m_markerColors for a
// cloud marker). The tracker never fills a marker itself: CloudTracker
// installs image markers and cloud markers.
//
// Marker search (trackFeatures with keypoints and descriptors):
//   1. Recent-match cache. When the previous search solved the pose, kept
//      more than 2 * m_minPointsToSolvePnP points and the cache holds more
//      than that many entries, the frame is matched against the cache (at most
//      m_cacheLimit = 100 entries: the frame descriptors of marker points
//      matched in recent frames). With at least m_minPointsToSolvePnP matches
//      those matches are the correspondences.
//   2. Otherwise the frame is matched against the whole marker; the first 100
//      matches in the matcher's order, one per marker point, become the
//      correspondences and new cache entries (the oldest entries make room).
//      After a failed search the cache is not used but emptied, so a cache
//      filled from unverified matches can never hold the search in a state
//      that fails frame after frame: the next search starts afresh.
//   3. At least 20 matches: RANSAC PnP on the correspondences. On success the
//      cache is rebuilt as the entries this frame did not reference, in their
//      order, followed by the entries of this frame's inliers in inlier order,
//      each marker point at most once. Outliers leave the cache, and the cache
//      never holds an entry twice (a duplicated entry would fail the ratio test
//      against itself and lose a marker that did not move).
//
// The pose maps marker coordinates into the camera frame: x_cam = R X + t.
// Every solve stores a new R and a new t matrix, so a header copy taken by a
// reader is never overwritten by a later search.
//
// Not thread-safe: one search at a time, and nothing else touches the tracker
// while a search runs.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/com/FrameInfo.h"
#include "vision/match/IMatcher.h"
#include "vision/track/IPnPSolver.h"
#include "vision/track/ITrackerInitializer.h"

namespace ormo {
namespace slam {

class Tracker {
 public:
  // Matches a search needs before it tries to solve a pose.
  static constexpr int kMinMatchesToSolve = 20;
  // Entries of the recent-match cache.
  static constexpr int kCacheLimit = 100;
  // Marker entries kept by enlargeCachedCloud.
  static constexpr int kEnlargedMarkerLimit = 600;
  // Marker entries kept by fetchFromOverallToCache.
  static constexpr int kRestoredMarkerLimit = 500;

  // Empty marker; the default ORB matcher, RANSAC solver and planar
  // initializer are installed.
  Tracker(cv::Mat cameraMatrix, cv::Mat distCoeffs);
  virtual ~Tracker();

  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Replaces the camera matrix (the matrix data is shared, not copied).
  virtual void setIntrinsicMatrix(cv::Mat cameraMatrix);

  // Installs a planar marker through the initializer (keypoints of the image
  // on z = 0). True once a marker is installed; a second call changes nothing.
  virtual bool init(cv::Mat& image, cv::Mat rotation);

  // Identity pose, empty marker, frame counter 0. Leaves m_initialized, the
  // recent-match cache, m_currentImagePoints and m_markerColors as they are.
  virtual void resetTracker();

  // Extracts the image's features (pyramid on) and runs
  // trackFeaturesOnCurrentFrame on them. False without a marker.
  virtual bool trackFeatures(cv::Mat& image, cv::Mat rotation);
  // The same for a given record (its features are extracted when it has none).
  virtual bool trackFeatures(com::FrameInfo& frame, cv::Mat rotation);

  // The marker search on one frame's features (descriptor row i belongs to
  // keypoint i). True when the pose was solved: getR, getT and the current
  // point lists then hold the pose and its inlier correspondences. With at
  // least 20 matches the two outputs receive the frame keypoints and
  // descriptor rows of all matches, whether or not the pose was solved.
  // False, touching nothing, without a matcher or a solver, or when the
  // features cannot be matched against the marker (keypoint and descriptor
  // counts that differ, descriptors of another type or width).
  virtual bool trackFeatures(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors,
                             std::vector<cv::KeyPoint>& matchedKeypoints, cv::Mat& matchedDescriptors,
                             cv::Mat unused);

  // Replace the matcher or the solver; an empty pointer is ignored. The
  // initializer keeps the matcher it was created with.
  virtual void setMatcher(cv::Ptr<match::IMatcher> matcher);
  virtual void setPnPSolver(cv::Ptr<IPnPSolver> solver);

  // Install a new default matcher (ORB), solver (RANSAC) or planar
  // initializer (given the current matcher). Return true.
  virtual bool initMatcher();
  virtual bool initPnPSolver();
  virtual bool initInitializer();

  // Translation (3x1 double) and rotation (3x3 double) of the last solved
  // pose; empty after a CloudTracker initialisation until the first success.
  virtual cv::Mat& getT();
  // A new 3x1 rotation vector of getR() (empty when getR() is empty). No caller in the library.
  virtual cv::Mat getRvec();
  virtual cv::Mat& getR();
  virtual cv::Mat& getInitR();
  // m_initR becomes a copy of the rotation, or the identity when it is empty.
  virtual void setInitR(cv::Mat& rotation);
  // Image points and marker points of the last search's correspondences
  // (its inliers after a success), same index.
  virtual std::vector<cv::Point_<double>>& getCurrentFrameImagePoints();
  virtual std::vector<cv::Point3_<double>>& getCurrentWorldPoints();

  // Matches a record with features against the marker through a working
  // cache of its own and solves the pose; on success the record's pose is set
  // and m_matchedKeypoints holds the inlier frame keypoints. False when the
  // record has no image or no keypoints, or without a marker.
  virtual bool trackFeaturesOnCurrentFrame(com::FrameInfo& frame, cv::Mat rotation);

  // An empty rotation becomes the identity; then setInitR with it.
  void initRotationMatrix(cv::Mat& rotation);
  // m_overallCache and m_overallCacheWorldPoints become copies of the marker.
  void initOverallCache();
  // Mean image position of m_matchedKeypoints; unchanged when there are none.
  void getMarkerCenter(cv::Point_<float>& center);
  // Appends m_matchedKeypoints to the list.
  void getKeyPointsMatchingResult(std::vector<cv::KeyPoint>& keypoints);
  // Values below 6 become 6. No caller in the library.
  void setMinPointsToSolvePnP(int count);
  // A marker is installed and both matcher and solver are present.
  bool checkPointers();
  // Adds the keypoints of a posed record to the marker (and to the overall
  // cache) at the intersection of their viewing rays with the plane z = 0,
  // then keeps only the newest kEnlargedMarkerLimit marker entries. Keypoints
  // whose ray misses the plane in front of the camera are skipped.
  void enlargeCachedCloud(com::FrameInfo& frame);
  // Drops the oldest marker entries beyond kEnlargedMarkerLimit.
  void freeUpCachedCloud();
  // Restores the marker from the overall cache, keeping its newest
  // kRestoredMarkerLimit entries; the recent-match cache is emptied.
  void fetchFromOverallToCache();

  bool m_initialized = false;
  int m_frameCounter = 0;
  cv::Ptr<match::IMatcher> m_ptrFeatureMatcher;
  cv::Ptr<IPnPSolver> m_ptrPnPSolver;
  cv::Ptr<ITrackerInitializer> m_ptrInitializer;
  cv::Mat m_cameraMatrix;
  cv::Mat m_distCoeffs;
  cv::Mat m_initR;
  cv::Mat m_T;
  cv::Mat m_R;
  std::unique_ptr<com::FrameInfo> m_currentFrame;
  std::vector<cv::Point_<double>> m_currentImagePoints;
  std::vector<cv::Point3_<double>> m_currentWorldPoints;
  std::unique_ptr<com::FrameInfo> m_markerFrame;
  std::vector<cv::Point3_<double>> m_markerWorldPoints;
  std::vector<cv::Point3_<float>> m_markerColors;
  com::FrameInfo m_overallCache;
  std::vector<cv::Point3_<double>> m_overallCacheWorldPoints;
  std::vector<cv::Point3_<float>> m_overallCacheColors;  // parallel to m_overallCache when colours exist
  cv::Mat m_cacheDescriptors;
  std::vector<cv::KeyPoint> m_cacheKeypoints;
  std::vector<int> m_cacheMarkerIndices;
  std::vector<int> m_matchedCacheIndices;
  int m_cacheLimit = kCacheLimit;
  std::unique_ptr<std::vector<cv::DMatch>> m_matches;
  std::unique_ptr<std::vector<cv::KeyPoint>> m_matchedKeypoints;
  int m_inliersCount = 0;
  bool m_neverUpdateStack = false;
  int m_minPointsToSolvePnP = 7;
  std::vector<int> m_inliers;
  // The last marker search solved the pose, so its cache entries are verified inliers.
  bool m_lastSearchSolved = false;

 protected:
  // Fills m_matches and the correspondence lists from the cache (only when
  // cacheTrusted) or the whole marker.
  void doCaching(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors, bool cacheTrusted);
  // Drops the oldest cache entries so that `wanted` entries fit; returns how
  // many of this frame's matches may become correspondences.
  int resizeCache(int wanted);
  // RANSAC on the correspondences, then the cache rebuild.
  bool findPose();
  // The cache as the entries not referenced by this frame, then the inlier entries.
  void rebuildCacheFromInliers();
  // Keeps the cache entries at the given indices, in that order.
  void keepCacheEntries(const std::vector<int>& entries);
  void clearCache();
  void clearCorrespondences();
  // Descriptors that the marker's (or the cache's) matrix can be matched with.
  static bool matchable(const cv::Mat& query, const cv::Mat& train);
  // Drops the first `count` marker entries and renumbers the cache.
  void dropOldestMarkerEntries(int count);

  // Working state of the record-driven tracking (trackFeaturesOnCurrentFrame).
  com::FrameInfo m_recordCache;
  std::vector<cv::Point3_<double>> m_recordCacheWorldPoints;
  cv::Mat m_lastRotation;
};

}  // namespace slam
}  // namespace ormo

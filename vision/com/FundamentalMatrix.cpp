/*
 * Prunes matches to those consistent with one epipolar geometry. Matches with valid indices are
 * expanded into parallel keypoint lists, RANSAC marks the inliers, and the outputs are rewritten
 * only once a matrix has been found.
 */
#include "vision/com/FundamentalMatrix.h"

#include <algorithm>

#include <opencv2/calib3d.hpp>

#include "vision/com/KeyPointLists.h"

namespace ormo {
namespace com {

namespace {

bool indicesValid(const cv::DMatch& m, std::size_t n1, std::size_t n2) {
  return m.queryIdx >= 0 && static_cast<std::size_t>(m.queryIdx) < n1 && m.trainIdx >= 0 &&
         static_cast<std::size_t>(m.trainIdx) < n2;
}

}  // namespace

cv::Mat GetFundamentalMat(const std::vector<cv::KeyPoint>& keypoints1, const std::vector<cv::KeyPoint>& keypoints2,
                          std::vector<cv::KeyPoint>& good1, std::vector<cv::KeyPoint>& good2,
                          std::vector<cv::DMatch>& matches) {
  std::vector<cv::DMatch> usable;
  usable.reserve(matches.size());
  for (const cv::DMatch& m : matches)
    if (indicesValid(m, keypoints1.size(), keypoints2.size())) usable.push_back(m);
  if (usable.size() < kMinMatchesForFundamental) return cv::Mat();

  // From here on, index i must mean the same match in usable, both aligned lists and the RANSAC
  // mask.
  std::vector<cv::KeyPoint> aligned1, aligned2;
  GetAlignedPointsFromMatch(keypoints1, keypoints2, usable, aligned1, aligned2);
  std::vector<cv::Point_<float>> points1, points2;
  KeyPointsToPoints(aligned1, points1);
  KeyPointsToPoints(aligned2, points2);

  // Makes the inlier distance follow the coordinate range: a largest coordinate of 1000 allows 6
  // pixels.
  float largest = 0.0f;
  for (const cv::Point_<float>& p : points1) largest = std::max({largest, p.x, p.y});

  std::vector<uchar> status;
  const cv::Mat F = cv::findFundamentalMat(points1, points2, cv::FM_RANSAC, 0.006 * largest, 0.99, status);
  // OpenCV leaves the mask unset when it finds no matrix.
  if (F.empty() || status.size() != usable.size()) return cv::Mat();

  // Cleared only after success, so a failed estimate leaves the caller's lists intact.
  good1.clear();
  good2.clear();
  std::vector<cv::DMatch> kept;
  for (std::size_t i = 0; i < usable.size(); ++i) {
    if (!status[i]) continue;
    good1.push_back(aligned1[i]);
    good2.push_back(aligned2[i]);
    kept.push_back(usable[i]);
  }
  matches.swap(kept);
  return F;
}

}  // namespace com
}  // namespace ormo

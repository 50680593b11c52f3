/*
 * Free functions without shared state that append to lists or matrices the caller owns, so the
 * results of several calls can be gathered in one output.
 */
#include "vision/com/KeyPointLists.h"

namespace ormo {
namespace com {

void KeyPointsToPoints(const std::vector<cv::KeyPoint>& keypoints,
                       std::vector<cv::Point_<float>>& points) {
  points.reserve(points.size() + keypoints.size());
  for (const cv::KeyPoint& kp : keypoints) points.push_back(kp.pt);
}

void GetAlignedPointsFromMatch(const std::vector<cv::KeyPoint>& keypoints1,
                               const std::vector<cv::KeyPoint>& keypoints2,
                               const std::vector<cv::DMatch>& matches,
                               std::vector<cv::KeyPoint>& aligned1,
                               std::vector<cv::KeyPoint>& aligned2) {
  for (const cv::DMatch& m : matches) {
    // Both indices are tested before either push, so a match with queryIdx 2 and trainIdx -1 adds
    // to neither list.
    const bool valid = m.queryIdx >= 0 && static_cast<size_t>(m.queryIdx) < keypoints1.size() &&
                       m.trainIdx >= 0 && static_cast<size_t>(m.trainIdx) < keypoints2.size();
    if (!valid) continue;
    aligned1.push_back(keypoints1[m.queryIdx]);
    aligned2.push_back(keypoints2[m.trainIdx]);
  }
}

void insertMat(cv::Mat& destination, const cv::Mat& source) {
  // The first row pushed into an empty destination fixes its column count and type; OpenCV rejects
  // later rows that differ.
  for (int r = 0; r < source.rows; ++r) destination.push_back(source.row(r));
}

}  // namespace com
}  // namespace ormo

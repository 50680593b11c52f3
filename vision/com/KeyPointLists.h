// Conversions of keypoint lists and row stacking of matrices.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace ormo {
namespace com {

// Appends each keypoint's position to `points` (which is not cleared).
void KeyPointsToPoints(const std::vector<cv::KeyPoint>& keypoints,
                       std::vector<cv::Point_<float>>& points);

// For each match in order appends keypoints1[queryIdx] to aligned1 and
// keypoints2[trainIdx] to aligned2 (outputs not cleared). A match whose
// indices fall outside the lists is skipped, so the outputs stay paired.
void GetAlignedPointsFromMatch(const std::vector<cv::KeyPoint>& keypoints1,
                               const std::vector<cv::KeyPoint>& keypoints2,
                               const std::vector<cv::DMatch>& matches,
                               std::vector<cv::KeyPoint>& aligned1,
                               std::vector<cv::KeyPoint>& aligned2);

// Appends the rows of `source` to `destination`, one at a time, in order.
// The destination must be empty or have the source's column count and type.
void insertMat(cv::Mat& destination, const cv::Mat& source);

}  // namespace com
}  // namespace ormo

// Fundamental-matrix RANSAC over matched keypoints, used to prune matches.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace ormo {
namespace com {

// Matches needed before the estimate is attempted.
constexpr std::size_t kMinMatchesForFundamental = 8;

// Estimates F from the positions of the matched keypoints (keypoints1 by query
// index, keypoints2 by train index) with RANSAC (distance 0.006 times the
// largest coordinate among the first view's positions, confidence 0.99), then
// keeps only the inlier matches, in order, and fills the good lists with their
// keypoints (emptied first). Returns F.
//
// With fewer than kMinMatchesForFundamental usable matches, or when OpenCV
// finds no matrix, nothing changes and an empty matrix is returned. Matches
// whose indices lie outside the keypoint lists are dropped.
cv::Mat GetFundamentalMat(const std::vector<cv::KeyPoint>& keypoints1, const std::vector<cv::KeyPoint>& keypoints2,
                          std::vector<cv::KeyPoint>& good1, std::vector<cv::KeyPoint>& good2,
                          std::vector<cv::DMatch>& matches);

}  // namespace com
}  // namespace ormo

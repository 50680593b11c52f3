// Images with bright round blobs at known positions, and blob centroids.
#pragma once

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

namespace blobtest {

// A black 8-bit image with a Gaussian blob (peak 250) at every centre.
inline cv::Mat blobImage(cv::Size size, const std::vector<cv::Point2d>& centres, double sigma) {
  cv::Mat sum(size, CV_64FC1, cv::Scalar(0));
  const int reach = static_cast<int>(std::ceil(5 * sigma));
  for (const cv::Point2d& c : centres)
    for (int y = std::max(0, int(c.y) - reach); y <= std::min(size.height - 1, int(c.y) + reach); ++y)
      for (int x = std::max(0, int(c.x) - reach); x <= std::min(size.width - 1, int(c.x) + reach); ++x) {
        const double d2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
        sum.at<double>(y, x) += 250.0 * std::exp(-d2 / (2 * sigma * sigma));
      }
  cv::Mat image;
  sum.convertTo(image, CV_8UC1);
  return image;
}

// Intensity-weighted centroid of the square window of the given radius around
// guess; (-1, -1) when the window holds no intensity.
inline cv::Point2d centroid(const cv::Mat& image, cv::Point2d guess, int radius) {
  double sum = 0, sx = 0, sy = 0;
  const int cx = static_cast<int>(std::lround(guess.x)), cy = static_cast<int>(std::lround(guess.y));
  for (int y = cy - radius; y <= cy + radius; ++y)
    for (int x = cx - radius; x <= cx + radius; ++x) {
      if (x < 0 || y < 0 || x >= image.cols || y >= image.rows) continue;
      const double v = image.at<uchar>(y, x);
      sum += v;
      sx += v * x;
      sy += v * y;
    }
  if (sum == 0) return {-1, -1};
  return {sx / sum, sy / sum};
}

inline cv::Point2d applyHomography(const cv::Mat& H, cv::Point2d p) {
  const cv::Matx33d h(H);
  const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
  return {q[0] / q[2], q[1] / q[2]};
}

}  // namespace blobtest

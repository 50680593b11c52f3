// Conversion of an OpenCV rotation and translation into an SE(3) pose.
#pragma once

#include <opencv2/core.hpp>

#include "sophus/se3.hpp"

namespace velan {

// The pose x -> R x + t from a 3x3 double rotation R and a 3x1 double
// translation t. R passes through single precision on the way (its entries
// are read as floats), as the trackers' float poses do.
Sophus::SE3Group<double> SE3CV2Sophus(const cv::Mat& R, const cv::Mat& t);

}  // namespace velan

// A keyframe pose as the scanner's record and files keep it: the translation
// (3 x 1) and the rotation with the scale removed (3 x 3), both in doubles.
#pragma once

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <sophus/sim3.hpp>

namespace velan::scanner {

inline void poseMatrices(const Sophus::Sim3Group<float>& pose, cv::Mat& translation, cv::Mat& rotation) {
  const Eigen::Vector3f t = pose.translation();
  translation = (cv::Mat_<double>(3, 1) << t.x(), t.y(), t.z());
  const Eigen::Matrix3f R = pose.rotationMatrix();
  rotation.create(3, 3, CV_64F);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rotation.at<double>(r, c) = R(r, c);
}

}  // namespace velan::scanner

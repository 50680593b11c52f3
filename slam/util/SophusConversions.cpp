#include "slam/util/SophusConversions.h"

#include <Eigen/Core>
#include <Eigen/LU>

namespace velan {

Sophus::SE3Group<double> SE3CV2Sophus(const cv::Mat& R, const cv::Mat& t) {
  Eigen::Matrix3f rotation;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rotation(i, j) = static_cast<float>(R.at<double>(i, j));
  const Eigen::Vector3d translation(t.at<double>(0), t.at<double>(1), t.at<double>(2));
  // For a rotation the inverse of the transpose is the matrix itself; taking
  // it that way re-orthogonalises nothing but keeps the conversion's rounding.
  const Eigen::Matrix3d inverseOfTranspose = rotation.transpose().inverse().cast<double>();
  return Sophus::SE3Group<double>(inverseOfTranspose, translation);
}

}  // namespace velan

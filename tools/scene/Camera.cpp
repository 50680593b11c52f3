/*
 * Derives pinhole intrinsics from an image size, and a camera-to-world pose, with the camera axes
 * as rotation columns, from an eye and a target.
 */
#include "tools/scene/Camera.h"

#include <stdexcept>

namespace scene {

PinholeCamera PinholeCamera::forSize(int width, int height) {
  PinholeCamera c;
  c.width = width;
  c.height = height;
  c.fx = c.fy = 0.8 * width;
  c.cx = width / 2.0;
  c.cy = height / 2.0;
  return c;
}

cv::Mat PinholeCamera::cameraMatrix() const {
  return (cv::Mat_<double>(3, 3) << fx, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0);
}

Eigen::Isometry3d lookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target, const Eigen::Vector3d& worldDown) {
  const Eigen::Vector3d z = (target - eye).normalized();
  // Down (0, 1, 0) and z (0, 0, 1) give x = (1, 0, 0). The product shrinks to zero as the two line
  // up, leaving nothing to normalise.
  const Eigen::Vector3d side = worldDown.cross(z);
  if (side.norm() < 1e-9) throw std::invalid_argument("lookAt: viewing direction parallel to the down vector");
  const Eigen::Vector3d x = side.normalized();
  const Eigen::Vector3d y = z.cross(x);
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear().col(0) = x;
  pose.linear().col(1) = y;
  pose.linear().col(2) = z;
  pose.translation() = eye;
  return pose;
}

}  // namespace scene

// Pinhole camera of the synthetic scene renderer.
//
// Conventions: pixel x is the column and y the row, pixel centres sit at integer
// coordinates (the top-left pixel's centre is (0, 0)). The camera looks along +z
// with x to the right and y down. Poses are camera-to-world.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

namespace scene {

struct PinholeCamera {
  double fx = 0.0;
  double fy = 0.0;
  double cx = 0.0;
  double cy = 0.0;
  int width = 0;
  int height = 0;

  // The project's default camera for an image size: fx = fy = 0.8 * width,
  // cx = width / 2, cy = height / 2 (640 x 480 gives 512, 512, 320, 240).
  static PinholeCamera forSize(int width, int height);

  // Direction of the viewing ray through pixel (x, y) in camera coordinates,
  // scaled so that its z component is 1: a point at ray * d has z-depth d.
  Eigen::Vector3d ray(double x, double y) const { return {(x - cx) / fx, (y - cy) / fy, 1.0}; }
  // Camera-frame point at z-depth d seen at pixel (x, y).
  Eigen::Vector3d backProject(double x, double y, double depth) const { return ray(x, y) * depth; }
  // Pixel of a camera-frame point (z must be positive).
  Eigen::Vector2d project(const Eigen::Vector3d& p) const { return {fx * p.x() / p.z() + cx, fy * p.y() / p.z() + cy}; }
  // 3x3 CV_64F camera matrix [fx 0 cx; 0 fy cy; 0 0 1].
  cv::Mat cameraMatrix() const;
};

// Camera-to-world pose of a camera at eye looking at target. The camera's y axis
// points as close to worldDown as the viewing direction allows (the scenes use
// y down, so the default keeps the horizon level).
Eigen::Isometry3d lookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target,
                         const Eigen::Vector3d& worldDown = Eigen::Vector3d::UnitY());

}  // namespace scene

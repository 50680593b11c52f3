// Elementary rotation matrices and the small records of the marker image warping.
#pragma once

#include <opencv2/core.hpp>

namespace MathHelper {

// Three doubles: an angle triple (degrees about x, y, z) or a translation
// triple (in multiples of the marker image's longer side).
struct Vector3d {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// Input and results of ImageManipulation::warpPerspectiveV1: the marker image,
// the view's rotation and placement, the camera, and the places that receive
// the warped view, its homography (marker pixels to view pixels) and the
// projection matrix of the view camera.
struct MarkerTestInput {
  cv::Mat image;                       // marker image
  Vector3d angles;                     // degrees about x, y, z
  Vector3d translation{0.0, 0.0, 1.0}; // marker plane one longer side in front
  cv::Mat cameraMatrix;                // 3x3 double [fx 0 cx; 0 fy cy; 0 0 1]
  cv::Mat warpedImage;                 // out: the view (kept size when already sized)
  cv::Mat homography;                  // out: 3x3 double
  cv::Mat projectionMatrix;            // out: 3x4 double K [R | m t]
};

// 3x3 double rotations by angle (radians) about one axis.
void getRotationX(cv::Mat& out, double angle);
void getRotationY(cv::Mat& out, double angle);
void getRotationZ(cv::Mat& out, double angle);

}  // namespace MathHelper

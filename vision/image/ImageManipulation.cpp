/*
 * Renders a flat marker image as a camera would see it after a rotation and a shift, and shrinks
 * oversized markers. Angles become a rotation matrix, which is chained with the lift onto the
 * marker plane, the shift and the camera matrix into one homography that drives the warp. The
 * record-based variant runs the same warp and then rebuilds rotation and shift to store the
 * matching projection matrix.
 */
#include "vision/image/ImageManipulation.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/com/PoseMatrices.h"
#include "kestor/Console.h"

namespace ImageManipulation {

namespace {

cv::Mat asDouble(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_64F);
  return d;
}

double longerSide(const cv::Mat& image) {
  return static_cast<double>(static_cast<float>(std::max(image.rows, image.cols)));
}

// [K | 0]: the camera matrix with a zero column appended.
cv::Mat cameraProjection(const cv::Mat& K) {
  cv::Mat A2 = cv::Mat::zeros(3, 4, CV_64F);
  asDouble(K).copyTo(A2(cv::Rect(0, 0, 3, 3)));
  return A2;
}

// Here m is the longer image side, so for a 640x480 marker a z of 1 moves the plane 640 units
// away.
cv::Mat translation4(const MathHelper::Vector3d& t, double m) {
  return (cv::Mat_<double>(4, 4) << 1, 0, 0, m * t.x, 0, 1, 0, m * t.y, 0, 0, 1, m * t.z, 0, 0,
          0, 1);
}

}  // namespace

void getMatRotationXYZ(const MathHelper::Vector3d& angles, cv::Mat& rotation4,
                       cv::Mat& rotation3) {
  cv::Mat rx, ry, rz;
  MathHelper::getRotationX(rx, angles.x / kDegreesPerRadian);
  MathHelper::getRotationY(ry, angles.y / kDegreesPerRadian);
  MathHelper::getRotationZ(rz, angles.z / kDegreesPerRadian);
  // The rightmost factor acts first: the marker turns about x, then y, then z. Another order gives
  // a different view for the same angles.
  rotation3 = rz * ry * rx;
  rotation4 = cv::Mat::eye(4, 4, CV_64F);
  rotation3.copyTo(rotation4(cv::Rect(0, 0, 3, 3)));
}

void warpPerspectiveV2(const cv::Mat& src, cv::Mat& dst, const cv::Mat& A1,
                       MathHelper::Vector3d& translation, MathHelper::Vector3d& angles,
                       const cv::Mat& K, cv::Mat& homography) {
  cv::Mat R4, R3;
  getMatRotationXYZ(angles, R4, R3);
  const cv::Mat T = translation4(translation, longerSide(src));
  // Sizes chain as 3x4, 4x4, 4x4, 4x3 to a 3x3 result. Rotation comes before translation, so the
  // marker turns about its own plane's origin; swapped, it would swing around the camera.
  homography = cameraProjection(K) * (T * (R4 * asDouble(A1)));
  const cv::Size size = dst.empty() ? src.size() : dst.size();
  // Without the inverse-map flag OpenCV takes the homography as source to destination and inverts
  // it itself.
  cv::warpPerspective(src, dst, homography, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));
}

void warpPerspectiveV1(MathHelper::MarkerTestInput& input, const cv::Mat& A1) {
  warpPerspectiveV2(input.image, input.warpedImage, A1, input.translation, input.angles,
                    input.cameraMatrix, input.homography);
  // The warp hands back only the homography, so the pose is built again. Angles and scale must
  // stay the same as in warpPerspectiveV2, or the projection matrix would describe another view.
  cv::Mat R4, R3;
  getMatRotationXYZ(input.angles, R4, R3);
  const double m = longerSide(input.image);
  const cv::Mat t = (cv::Mat_<double>(3, 1) << m * input.translation.x, m * input.translation.y,
                     m * input.translation.z);
  input.projectionMatrix = ormo::com::buildProjectionMatrix(R3, t, input.cameraMatrix);
}

void resizeImg(cv::Mat& image, int maxSide) {
  const int longer = std::max(image.cols, image.rows);
  if (longer <= maxSide) return;
  zarn::printLine("Marker too large: ", image.cols, " x ", image.rows);
  // For 2000x1000 and a limit of 500 the factor is 0.25 and the result 500x250.
  const double factor = static_cast<double>(maxSide) / longer;
  const cv::Size size(static_cast<int>(std::lround(image.cols * factor)),
                      static_cast<int>(std::lround(image.rows * factor)));
  cv::Mat resized;
  cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
  // Rebinds the caller's matrix to new pixels; other matrices sharing the old data keep the
  // full-size image.
  image = resized;
  zarn::printLine("Marker rescaled: ", image.cols, " x ", image.rows);
}

}  // namespace ImageManipulation

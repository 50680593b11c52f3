/*
 * Turns pixel positions into points on the marker plane by subtracting the half extents and
 * dividing by the longer image side. Both point functions get these three numbers from
 * getScalingFactor. One uses the keypoints as they are; the other first carries each through the
 * inverse homography and overwrites its position.
 */
#include "vision/com/MarkerPoints.h"

#include <algorithm>

namespace ormo {
namespace com {

void getScalingFactor(float scale, const cv::Mat& image, float& longerSide, float& halfWidth,
                      float& halfHeight) {
  longerSide = static_cast<float>(std::max(image.cols, image.rows));
  // A 640 x 480 image at scale 1 gives halves 320 and 240, so pixel (640, 480) becomes (0.5,
  // 0.375). The scale must not be 0.
  halfWidth = static_cast<float>(image.cols * 0.5 / scale);
  halfHeight = static_cast<float>(image.rows * 0.5 / scale);
}

void initWorldPtsOfFrameInfo(float scale, cv::Mat& image,
                             std::vector<cv::Point3_<double>>& worldPoints,
                             std::vector<cv::KeyPoint>& keypoints) {
  float longerSide = 0, halfWidth = 0, halfHeight = 0;
  getScalingFactor(scale, image, longerSide, halfWidth, halfHeight);
  worldPoints.reserve(worldPoints.size() + keypoints.size());
  for (const cv::KeyPoint& k : keypoints) {
    const float x = (k.pt.x - halfWidth) / longerSide;
    const float y = (k.pt.y - halfHeight) / longerSide;
    worldPoints.emplace_back(x, y, 0.0);
  }
}

void calculate3dPointsFrom2DMarker(float scale, const cv::Mat& viewImage,
                                   std::vector<cv::Point3_<double>>& worldPoints,
                                   std::vector<cv::KeyPoint>& keypoints, cv::Mat& homography) {
  float longerSide = 0, halfWidth = 0, halfHeight = 0;
  getScalingFactor(scale, viewImage, longerSide, halfWidth, halfHeight);
  cv::Mat H;
  homography.convertTo(H, CV_64F);
  // Inverted once for the whole list. The homography must be invertible: for a singular one OpenCV
  // returns zeros, and q[2] below would be 0.
  const cv::Matx33d inverse(cv::Mat(H.inv(cv::DECOMP_LU)));
  worldPoints.reserve(worldPoints.size() + keypoints.size());
  for (cv::KeyPoint& k : keypoints) {
    const cv::Vec3d q = inverse * cv::Vec3d(k.pt.x, k.pt.y, 1.0);
    const double u = q[0] / q[2];
    const double v = q[1] / q[2];
    // The point lies on the marker plane: its homogeneous scale q[2] is not a
    // coordinate.
    worldPoints.emplace_back(static_cast<float>((u - halfWidth) / longerSide),
                             static_cast<float>((v - halfHeight) / longerSide), 0.0);
    // From here on the keypoint holds marker-image pixels, so passing the same list in again would
    // apply the inverse twice.
    k.pt = cv::Point2f(static_cast<float>(u), static_cast<float>(v));
  }
}

}  // namespace com
}  // namespace ormo

#include "vision/match/ScalePyramid.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/com/ImageScaling.h"

namespace ormo {
namespace match {

float pyramidLevelFactor(float pyramidFactor, int level) {
  const float reciprocal = 1.0f / pyramidFactor;
  return static_cast<float>(std::pow(static_cast<double>(reciprocal), level));
}

bool pyramidLevelImage(const cv::Mat& image, float pyramidFactor, int level, cv::Mat& levelImage) {
  if (level == 0) {
    // An image this small holds no feature (and AKAZE asserts on some).
    if (image.cols < kMinPyramidLevelSide || image.rows < kMinPyramidLevelSide) return false;
    levelImage = image;
    return true;
  }
  const double s = pyramidLevelFactor(pyramidFactor, level);
  if (!(s > 0.0) || !std::isfinite(s)) return false;
  // The size a resize by the factor produces; the pyramid stops before a level
  // too small to hold features (or to resize at all).
  const cv::Size size(cvRound(image.cols * s), cvRound(image.rows * s));
  if (size.width < kMinPyramidLevelSide || size.height < kMinPyramidLevelSide) return false;
  // Resizing to the explicit size makes OpenCV sample with the ratio of the
  // real sizes, which is the ratio mapLevelKeyPoints maps back with (a resize
  // by the bare factor would sample with the factor and leave a drift of up to
  // a pixel across the image).
  cv::resize(image, levelImage, size, 0.0, 0.0, cv::INTER_LINEAR);
  return true;
}

void mapLevelKeyPoints(std::vector<cv::KeyPoint>& keypoints, cv::Size levelSize, cv::Size baseSize,
                       float workingScale) {
  if (levelSize != baseSize) {
    const double fx = static_cast<double>(baseSize.width) / levelSize.width;
    const double fy = static_cast<double>(baseSize.height) / levelSize.height;
    for (cv::KeyPoint& kp : keypoints) {
      kp.pt.x = static_cast<float>((kp.pt.x + 0.5) * fx - 0.5);
      kp.pt.y = static_cast<float>((kp.pt.y + 0.5) * fy - 0.5);
    }
  }
  if (workingScale > 0.0f) com::scaleKeyPoints(keypoints, 1.0f / workingScale);
}

}  // namespace match
}  // namespace ormo

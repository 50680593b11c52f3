#include "vision/match/ScalePyramid.h"

#include <cmath>

#include "vision/com/ImageScaling.h"

namespace ormo {
namespace match {

float pyramidLevelFactor(float pyramidFactor, int level) {
  const float reciprocal = 1.0f / pyramidFactor;
  return static_cast<float>(std::pow(static_cast<double>(reciprocal), level));
}

bool pyramidLevelImage(const cv::Mat& image, float pyramidFactor, int level, cv::Mat& levelImage) {
  if (level == 0) {
    levelImage = image;
    return true;
  }
  const double s = pyramidLevelFactor(pyramidFactor, level);
  if (!(s > 0.0) || !std::isfinite(s)) return false;
  // Check the size the resize would produce before asking for it.
  if (cvRound(image.cols * s) < kMinPyramidLevelSide || cvRound(image.rows * s) < kMinPyramidLevelSide) return false;
  levelImage = com::scaleMat(image, static_cast<float>(s));
  return levelImage.cols >= kMinPyramidLevelSide && levelImage.rows >= kMinPyramidLevelSide;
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

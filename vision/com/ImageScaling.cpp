#include "vision/com/ImageScaling.h"

#include <opencv2/imgproc.hpp>

namespace ormo {
namespace com {

cv::Mat scaleMat(const cv::Mat& image, float s) {
  if (!(s > 0.f) || s == 1.f) return image;
  if (image.empty()) return cv::Mat();
  // The output size OpenCV derives from the factor; an image that would
  // shrink to nothing has no resized form.
  const int cols = cvRound(image.cols * static_cast<double>(s));
  const int rows = cvRound(image.rows * static_cast<double>(s));
  if (cols <= 0 || rows <= 0) return cv::Mat();
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(), s, s, cv::INTER_LINEAR);
  return scaled;
}

void scaleKeyPoints(std::vector<cv::KeyPoint>& keypoints, float s) {
  if (s == 1.f) return;
  for (cv::KeyPoint& kp : keypoints) {
    kp.pt.x *= s;
    kp.pt.y *= s;
  }
}

void scalingFactorsFromScaleStruct(const cv::Mat& image, structImageScale scale, float& sx,
                                   float& sy) {
  int width = 0, height = 0;
  if (image.empty() || !targetSizeOfScale(scale, width, height)) {
    sx = sy = 1.f;
    return;
  }
  sx = static_cast<float>(width) / static_cast<float>(image.cols);
  sy = static_cast<float>(height) / static_cast<float>(image.rows);
}

}  // namespace com
}  // namespace ormo

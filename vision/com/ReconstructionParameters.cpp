#include "vision/com/ReconstructionParameters.h"

#include <utility>

namespace ormo {
namespace com {

ReconstructionParameters::ReconstructionParameters(ReconstructionParameters&& other) noexcept
    : colors(std::move(other.colors)),
      points(std::move(other.points)),
      framesCount(other.framesCount),
      pointsCount(other.pointsCount),
      translations(std::move(other.translations)),
      rotations(std::move(other.rotations)),
      pointsPerFrame(std::move(other.pointsPerFrame)),
      camMatrix(other.camMatrix),
      ptImgIdx(other.ptImgIdx),
      width(other.width),
      height(other.height) {}

void ReconstructionParameters::setCamMatrix(float fx, float fy, float cx, float cy) {
  cv::Mat K = cv::Mat::eye(3, 3, CV_64F);
  K.at<double>(0, 0) = fx;
  K.at<double>(0, 2) = cx;
  K.at<double>(1, 1) = fy;
  K.at<double>(1, 2) = cy;
  camMatrix = K;
}

}  // namespace com
}  // namespace ormo

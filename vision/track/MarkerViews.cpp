#include "vision/track/MarkerViews.h"

#include "vision/image/ImageManipulation.h"

namespace ormo {
namespace slam {

namespace {

struct ViewPlacement {
  MathHelper::Vector3d translation;  // in multiples of the marker's longer side
  MathHelper::Vector3d angles;       // degrees about x, y, z
};

const ViewPlacement kViews[kMarkerViewCount] = {
    {{-0.2, 0.2, 2.0}, {45, 45, 0}},   {{-0.1, 0.2, 2.0}, {-25, 55, 55}}, {{-0.1, 0.2, 2.0}, {45, 0, 175}},
    {{0, 0.1, 3.5}, {-45, 45, 5}},     {{-0.1, 0.2, 2.0}, {0, 55, 95}},   {{-0.1, 0.2, 2.0}, {45, 45, 175}},
    {{0, 0.1, 2.0}, {0, 25, 255}},
};

}  // namespace

bool getTransformationImg(std::vector<com::TransformationImages>& views, const cv::Mat& cameraMatrix,
                          const cv::Mat& image) {
  views.clear();
  if (image.empty() || cameraMatrix.rows != 3 || cameraMatrix.cols != 3 || cameraMatrix.channels() != 1)
    return false;
  cv::Mat K;
  cameraMatrix.convertTo(K, CV_64F);
  const double cx = K.at<double>(0, 2), cy = K.at<double>(1, 2);
  // Lifts a marker pixel (x, y) to (x - cx, y - cy, 0) on the marker plane.
  const cv::Mat A1 = (cv::Mat_<double>(4, 3) << 1, 0, -cx, 0, 1, -cy, 0, 0, 0, 0, 0, 1);
  views.resize(kMarkerViewCount);
  for (int k = 0; k < kMarkerViewCount; ++k) {
    ViewPlacement placement = kViews[k];
    ImageManipulation::warpPerspectiveV2(image, views[k].image, A1, placement.translation, placement.angles, K,
                                         views[k].homography);
  }
  return true;
}

}  // namespace slam
}  // namespace ormo

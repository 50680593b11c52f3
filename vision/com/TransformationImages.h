// One synthetic view of a marker: the warped image and the homography that made it.
#pragma once

#include <opencv2/core.hpp>

namespace ormo {
namespace com {

struct TransformationImages {
  cv::Mat image;       // the warped marker image
  cv::Mat homography;  // 3x3 homography from the marker image to `image`
};

}  // namespace com
}  // namespace ormo

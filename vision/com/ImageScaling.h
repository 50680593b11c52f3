// Working-resolution scaling of images and keypoints.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "vision/com/ImageScale.h"

namespace ormo {
namespace com {

// The image resized by s in both directions (bilinear) when s > 0 and s != 1;
// otherwise a header sharing the input's pixels. An empty input, or a factor
// that would leave no pixel, gives an empty image.
cv::Mat scaleMat(const cv::Mat& image, float s);

// Multiplies every keypoint's position by s when s != 1 (size, angle and
// response are left alone).
void scaleKeyPoints(std::vector<cv::KeyPoint>& keypoints, float s);

// sx = target width / image columns, sy = target height / image rows for the
// scale code's target size. IMAGE_SCALE_ORIGINAL, a value outside the table
// and an empty image give sx = sy = 1.
void scalingFactorsFromScaleStruct(const cv::Mat& image, structImageScale scale, float& sx,
                                   float& sy);

}  // namespace com
}  // namespace ormo

// The matchers' scale pyramid: level images and the mapping of level
// keypoints back to the image the pyramid was built from.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace ormo {
namespace match {

// No pyramid level is built whose width or height would be below this; an
// image that is itself smaller yields no level at all.
constexpr int kMinPyramidLevelSide = 16;

// Level factor (1 / pyramidFactor)^level: the reciprocal in single precision,
// the power in double precision, the result in single precision.
float pyramidLevelFactor(float pyramidFactor, int level);

// The image of pyramid level `level` (level 0 is `image` itself, shared),
// resized bilinearly to the size a resize by the level factor gives
// (round(W s), round(H s)). False when that size would be below
// kMinPyramidLevelSide pixels on a side; the pyramid stops there.
bool pyramidLevelImage(const cv::Mat& image, float pyramidFactor, int level, cv::Mat& levelImage);

// Maps keypoints found on a level image of size `levelSize` into the image of
// size `baseSize` it was resized from, pixel centre to pixel centre:
// x = (x_l + 0.5) W / W_l - 0.5 (y likewise with the heights), and then into
// the coordinates before the working factor by dividing by `workingScale`.
// Keypoint sizes stay those of the level.
void mapLevelKeyPoints(std::vector<cv::KeyPoint>& keypoints, cv::Size levelSize, cv::Size baseSize,
                       float workingScale);

}  // namespace match
}  // namespace ormo

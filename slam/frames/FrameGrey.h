// The grey image the engine tracks, made from a host's colour frame on the
// calling thread.
#pragma once

#include <opencv2/core/mat.hpp>

namespace velan {

// grey := cv::cvtColor(colour, grey, cv::COLOR_RGB2GRAY), byte for byte.
// OpenCV hands a conversion of more than about 1.5 x 2^16 pixels to its worker
// pool, whose idle workers then spin after every frame; the plug-in shares
// that pool with its host, so instead of changing the process's setting the
// conversion of an 8-bit RGB or RGBA frame runs in row bands of at most 2^16
// pixels, each of which OpenCV converts on the calling thread. The conversion
// is per pixel, so the bands give the same bytes as one call. Other images go
// to one cv::cvtColor call, with its errors.
void greyFromColour(const cv::Mat& colour, cv::Mat& grey);

// The rows per band that greyFromColour uses for an image of this width: at
// least 1, and at most 2^16 pixels in all while a row has no more.
int greyBandRows(int width);

}  // namespace velan

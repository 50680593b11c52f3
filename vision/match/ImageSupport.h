// Which images the matchers can extract features from.
//
// Grey conversion takes three or four channels (RGB order), the detectors
// take one, three or four channels of 8-bit, 16-bit or float pixels, and
// CLAHE takes one channel of 8-bit or 16-bit pixels. An image outside these
// is refused with one console line instead of being handed to an OpenCV call
// that would throw.
#pragma once

#include <opencv2/core.hpp>

namespace ormo {
namespace match {

// True when `image` can go to grey conversion or straight to a detector;
// otherwise prints "<routine>: unsupported image <type>, no features extracted".
bool acceptImage(const cv::Mat& image, const char* routine);

// True when `grey` can go to CLAHE; otherwise prints the same line.
bool acceptClaheInput(const cv::Mat& grey, const char* routine);

}  // namespace match
}  // namespace ormo

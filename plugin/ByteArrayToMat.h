// Wraps a host's pixel buffer as an image.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace velan {

// An 8-bit image of rows x cols with 1, 3 or 4 channels over the caller's bytes
// (no copy). Any other channel count, a non-positive size or a missing buffer
// gives an empty image. With decode set the bytes (rows x cols x channels of
// them) are decoded as an encoded picture into a new 3-channel image; a failed
// decode gives an empty image. With flip set the image is flipped upside down
// in place, which writes into the caller's buffer when nothing was decoded.
// With show set the name goes to the display hook showFrame.
cv::Mat byteArrayToMat(unsigned char* data, int rows, int cols, int channels, bool decode, bool flip, bool show,
                       const std::string& name);

// Display hook for frames; this build has no display, so it does nothing.
void showFrame(const std::string& name, const cv::Mat& image);

}  // namespace velan

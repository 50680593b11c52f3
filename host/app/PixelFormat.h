// The pixel layout in which the host hands frames to the plug-in.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace kestorhost {

enum class PixelFormat { Grey, Rgb, Rgba };

// "grey", "rgb" or "rgba"; throws UsageError for anything else.
PixelFormat parsePixelFormat(const std::string& name);

// 1, 3 or 4: the channel count passed to native_trackFrame.
int channelCount(PixelFormat format);

// Converts an 8-bit BGR image (OpenCV's decoding order) into a continuous
// 8-bit image of the format's channels in R, G, B(, A) byte order, the order
// the plug-in expects. Alpha is opaque.
cv::Mat convertFromBgr(const cv::Mat& bgr, PixelFormat format);

}  // namespace kestorhost

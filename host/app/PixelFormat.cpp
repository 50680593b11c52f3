/*
 * Maps a format name to a PixelFormat, gives its channel count and converts 8-bit BGR images to
 * it.
 */
#include "PixelFormat.h"

#include <opencv2/imgproc.hpp>

#include "HostError.h"

namespace kestorhost {

// The match is exact, so "RGB" is refused.
PixelFormat parsePixelFormat(const std::string& name) {
  if (name == "grey") return PixelFormat::Grey;
  if (name == "rgb") return PixelFormat::Rgb;
  if (name == "rgba") return PixelFormat::Rgba;
  throw UsageError("--format must be grey, rgb or rgba, not '" + name + "'");
}

int channelCount(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey: return 1;
    case PixelFormat::Rgb: return 3;
    case PixelFormat::Rgba: return 4;
  }
  // Reached only by a value outside the three enumerators.
  return 3;
}

cv::Mat convertFromBgr(const cv::Mat& bgr, PixelFormat format) {
  // cvtColor would also take other depths and keep them, breaking the one byte per channel layout;
  // a mismatch throws cv::Exception, not HostError.
  CV_Assert(bgr.type() == CV_8UC3);
  cv::Mat converted;
  switch (format) {
    case PixelFormat::Grey: cv::cvtColor(bgr, converted, cv::COLOR_BGR2GRAY); break;
    case PixelFormat::Rgb: cv::cvtColor(bgr, converted, cv::COLOR_BGR2RGB); break;
    // BGR has no alpha, so cvtColor fills it with 255, fully opaque.
    case PixelFormat::Rgba: cv::cvtColor(bgr, converted, cv::COLOR_BGR2RGBA); break;
  }
  // cvtColor allocates a fresh, therefore continuous, image; the plug-in reads
  // rows back to back without a stride.
  if (!converted.isContinuous()) converted = converted.clone();
  return converted;
}

}  // namespace kestorhost

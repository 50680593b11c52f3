/*
 * Checks the size and channel count, lays an image header over the caller's bytes, then optionally
 * decodes, flips and shows the result, in that order.
 */
#include "plugin/ByteArrayToMat.h"

#include <opencv2/imgcodecs.hpp>

namespace velan {

namespace {
int matTypeForChannels(int channels) {
  switch (channels) {
    case 1: return CV_8UC1;
    case 3: return CV_8UC3;
    case 4: return CV_8UC4;
    default: return -1;
  }
}
}  // namespace

cv::Mat byteArrayToMat(unsigned char* data, int rows, int cols, int channels, bool decode, bool flip, bool show,
                       const std::string& name) {
  const int type = matTypeForChannels(channels);
  if (type < 0 || data == nullptr || rows <= 0 || cols <= 0) return cv::Mat();

  cv::Mat image(rows, cols, type, data);
  if (decode) {
    // The first header only serves to count the bytes here: 480 x 640 x 3 gives one row of 921600
    // bytes, whatever shape the decoded picture then has.
    const cv::Mat encoded(1, static_cast<int>(image.total() * image.elemSize()), CV_8UC1, data);
    image = cv::imdecode(encoded, cv::IMREAD_COLOR);
    if (image.empty()) return cv::Mat();
  }
  if (flip) cv::flip(image, image, 0);
  if (show) showFrame(name, image);
  return image;
}

void showFrame(const std::string&, const cv::Mat&) {}

}  // namespace velan

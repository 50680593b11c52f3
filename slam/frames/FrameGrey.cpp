#include "slam/frames/FrameGrey.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace velan {

namespace {
// OpenCV splits a colour conversion into about pixels / 2^16 stripes and runs
// it on the calling thread when that rounds to one.
constexpr int kBandPixels = 1 << 16;

bool convertsInBands(const cv::Mat& colour) {
  return colour.depth() == CV_8U && (colour.channels() == 3 || colour.channels() == 4) && colour.dims == 2;
}
}  // namespace

int greyBandRows(int width) { return std::max(1, kBandPixels / std::max(1, width)); }

void greyFromColour(const cv::Mat& frame, cv::Mat& grey) {
  if (!convertsInBands(frame) || frame.empty()) {
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    return;
  }
  // A header of its own keeps the frame's pixels when grey is the frame's header.
  const cv::Mat colour = frame;
  // Like cv::cvtColor, a grey image of the right size and type is written in place.
  grey.create(colour.rows, colour.cols, CV_8UC1);
  const int bandRows = greyBandRows(colour.cols);
  for (int first = 0; first < colour.rows; first += bandRows) {
    const int end = std::min(colour.rows, first + bandRows);
    cv::Mat band = grey.rowRange(first, end);  // of the band's size and type: cvtColor writes into it
    cv::cvtColor(colour.rowRange(first, end), band, cv::COLOR_RGB2GRAY);
    CV_Assert(band.data == grey.ptr(first));
  }
}

}  // namespace velan

#include "plugin/Nv21ToRgb.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace velan {

namespace {
// OpenCV converts NV21 images of fewer than 320 x 240 pixels on the calling thread.
constexpr int kBandPixels = 1 << 16;

// The luma rows per band: even, at least 2.
int bandRows(int width) { return std::max(2, kBandPixels / std::max(1, width) / 2 * 2); }

bool convertsInBands(const cv::Mat& nv21) {
  if (nv21.type() != CV_8UC1 || nv21.dims != 2 || nv21.empty() || nv21.rows % 3 != 0) return false;
  const int height = nv21.rows / 3 * 2;
  return height % 2 == 0 && nv21.cols % 2 == 0 && nv21.cols > 0;
}
}  // namespace

void nv21ToRgb(const cv::Mat& nv21, cv::Mat& rgb) {
  if (!convertsInBands(nv21)) {
    cv::cvtColor(nv21, rgb, cv::COLOR_YUV2RGB_NV21, 3);
    return;
  }
  const cv::Mat source = nv21;  // keeps the bytes should rgb be nv21's own header
  const int width = source.cols;
  const int height = source.rows / 3 * 2;
  const cv::Mat luma = source.rowRange(0, height);
  // Each chroma row holds width / 2 (V, U) pairs, for two luma rows.
  const cv::Mat chroma = source.rowRange(height, source.rows);
  rgb.create(height, width, CV_8UC3);
  const int rows = bandRows(width);
  for (int first = 0; first < height; first += rows) {
    const int end = std::min(height, first + rows);
    const cv::Mat pairs = chroma.rowRange(first / 2, end / 2).reshape(2);
    cv::Mat band = rgb.rowRange(first, end);  // of the band's size and type: OpenCV writes into it
    cv::cvtColorTwoPlane(luma.rowRange(first, end), pairs, band, cv::COLOR_YUV2RGB_NV21);
    CV_Assert(band.data == rgb.ptr(first));
  }
}

}  // namespace velan

// Small deterministic frames for boundary tests: smooth random texture, never 0 at the first pixel.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kestor_test {

inline cv::Mat texturedFrame(int rows, int cols, int channels, unsigned seed = 7) {
  cv::RNG rng(seed);
  cv::Mat noise(rows / 8 + 1, cols / 8 + 1, CV_8UC(channels));
  rng.fill(noise, cv::RNG::UNIFORM, 30, 230);
  cv::Mat frame;
  cv::resize(noise, frame, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
  frame.setTo(cv::Scalar::all(200), frame == 0);
  return frame;
}

}  // namespace kestor_test

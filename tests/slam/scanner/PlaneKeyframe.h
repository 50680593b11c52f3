// A scanner test's keyframe: a textured fronto-parallel plane, as the
// engine hands a keyframe to the scanner.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sophus/sim3.hpp"
#include "vision/com/KeyFrameRAWData.h"

namespace scanner_test {

// A 320 x 240 keyframe of a plane at depth `depth` (in the keyframe's own
// scale) seen with pose `pose` through a camera of focal length 300 centred
// at (160, 120). Its texture is blobs of many sizes and colours drawn from
// seed (features for the AKAZE extractor); the colour buffer holds it as
// R, G, B and the colour lists with the channels reversed.
struct PlaneKeyframe {
  static constexpr int kCols = 320, kRows = 240;
  static constexpr float kF = 300, kCx = 160, kCy = 120;

  cv::Mat texture;  // B, G, R bytes
  std::vector<float> rgb;
  ormo::com::KeyFrameRAWData record;

  PlaneKeyframe(float depth, const Sophus::Sim3Group<float>& pose, unsigned seed = 7)
      : texture(kRows, kCols, CV_8UC3, cv::Scalar(128, 128, 128)) {
    std::mt19937 random(seed);
    for (int blob = 0; blob < 250; ++blob) {
      const cv::Point centre(static_cast<int>(random() % kCols), static_cast<int>(random() % kRows));
      const cv::Scalar colour(random() % 256, random() % 256, random() % 256);
      cv::circle(texture, centre, 2 + static_cast<int>(random() % 9), colour, cv::FILLED, cv::LINE_AA);
    }
    rgb.resize(static_cast<std::size_t>(kRows * kCols * 3));
    for (int i = 0; i < kRows * kCols; ++i)
      for (int k = 0; k < 3; ++k) rgb[static_cast<std::size_t>(3 * i + k)] = texture.data[3 * i + 2 - k];
    record.rows = kRows;
    record.cols = kCols;
    record.rgb = rgb.data();
    record.lens = {1 / kF, 1 / kF, -kCx / kF, -kCy / kF};
    record.depthMap = cv::Mat(kRows, kCols, CV_32F, cv::Scalar(depth));
    for (int i = 0; i < kRows * kCols; ++i) {
      const cv::Point3f reversed(rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i]);
      record.colors.push_back(reversed);
      record.pointColors.push_back(reversed);
    }
    record.pose = pose;
  }
};

}  // namespace scanner_test

// Sends frames through native_trackFrame as a host does and collects what comes back.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "PluginLibrary.h"
#include "TestFrames.h"

namespace kestor_test {

// What one call of native_trackFrame returned.
struct FrameResult {
  bool tracked = false;
  kestor_test::PoseRecord pose{};
  std::vector<int> events;  // codes up to the first 0
};

inline FrameResult sendFrame(cv::Mat frame, kestor_test::PoseRecord poseBefore = {9, 9, 9, 9, 9, 9, 9}) {
  FrameResult result;
  result.pose = poseBefore;
  std::array<int, 128> events{};
  float prior[4] = {0, 0, 0, 1};
  result.tracked = KESTOR_EXPORT_FN(native_trackFrame)(frame.data, frame.rows, frame.cols, result.pose.data(),
                                                       events.data(), 0, frame.channels(), false, false, true, prior);
  for (int code : events) {
    if (code == 0) break;
    result.events.push_back(code);
  }
  return result;
}

inline FrameResult sendFrame() { return sendFrame(kestor_test::texturedFrame(480, 640, 3)); }

}  // namespace kestor_test

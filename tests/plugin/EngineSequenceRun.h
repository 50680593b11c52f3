// Feeds a rendered sequence through the plug-in's exports the way a host
// does, and collects what every frame returned.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "PluginLibrary.h"
#include "support/RenderedSequence.h"
#include "support/TrajectoryMetrics.h"

namespace kestor_test {

struct FrameOutcome {
  bool tracked = false;
  bool poseWritten = false;  // the export changed the pose array
  kestor_test::PoseRecord pose{};
  std::vector<int> events;
};

// How often one event code occurs in a frame's events.
inline int countOf(const std::vector<int>& events, int code) {
  return static_cast<int>(std::count(events.begin(), events.end(), code));
}

// Configures the odometry for the camera at its own size (the marker camera
// too, so that no frame is reduced) and switches SLAM; takes effect with the
// next frame.
inline void configureOdometry(const scene::PinholeCamera& c, bool slam) {
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_doSlam)(slam);
  KESTOR_EXPORT_FN(native_setMarkerTrackerIntrinsic)(c.fx, c.fy, c.cx, c.cy);
  KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(c.fx, c.fy, c.cx, c.cy, 1);
}

// One native_trackFrame call with an identity orientation prior.
inline FrameOutcome sendFrame(const cv::Mat& frame) {
  FrameOutcome outcome;
  const kestor_test::PoseRecord sentinel{1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f};
  outcome.pose = sentinel;
  std::array<int, 128> events{};
  float prior[4] = {0, 0, 0, 1};
  outcome.tracked = KESTOR_EXPORT_FN(native_trackFrame)(const_cast<unsigned char*>(frame.data), frame.rows, frame.cols,
                                                        outcome.pose.data(), events.data(), 0, frame.channels(), false,
                                                        false, true, prior);
  outcome.poseWritten = outcome.pose != sentinel;
  for (int code : events) {
    if (code == 0) break;
    outcome.events.push_back(code);
  }
  return outcome;
}

// Configures the odometry for the sequence and feeds every frame, pausing
// pauseMs after each. The tracker object is left alive for further queries.
inline std::vector<FrameOutcome> runThroughExports(const RenderedSequence& sequence, bool slam, int pauseMs = 0) {
  configureOdometry(sequence.camera, slam);
  std::vector<FrameOutcome> outcomes;
  outcomes.reserve(sequence.frames.size());
  for (const cv::Mat& frame : sequence.frames) {
    outcomes.push_back(sendFrame(frame));
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return outcomes;
}

// Frames from `first` on whose pose the export wrote, paired with the truth.
inline std::vector<PosePair> trackedPoses(const std::vector<FrameOutcome>& outcomes, const scene::Trajectory& truth,
                                          std::size_t first) {
  std::vector<PosePair> pairs;
  for (std::size_t i = first; i < outcomes.size(); ++i) {
    if (!outcomes[i].tracked || !outcomes[i].poseWritten) continue;
    const kestor_test::PoseRecord& p = outcomes[i].pose;
    PosePair pair;
    pair.estimatedCentre = Eigen::Vector3d(p[kestor::kPoseX], p[kestor::kPoseY], p[kestor::kPoseZ]);
    pair.estimatedRotation =
        Eigen::Quaterniond(p[kestor::kPoseQw], p[kestor::kPoseQx], p[kestor::kPoseQy], p[kestor::kPoseQz]).normalized();
    pair.truth = truth[i];
    pairs.push_back(pair);
  }
  return pairs;
}

}  // namespace kestor_test

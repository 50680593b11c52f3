// Drives a SLAM engine directly with a rendered sequence, frame by frame, and
// records what it made of every frame.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "slam/Settings.h"
#include "slam/SlamSystem.h"
#include "support/RenderedSequence.h"
#include "support/TrajectoryMetrics.h"

namespace engine_test {

using kestor_test::PosePair;
using kestor_test::RenderedSequence;

inline Eigen::Matrix3f cameraMatrixOf(const scene::PinholeCamera& camera) {
  Eigen::Matrix3f K;
  K << static_cast<float>(camera.fx), 0, static_cast<float>(camera.cx), 0, static_cast<float>(camera.fy),
      static_cast<float>(camera.cy), 0, 0, 1;
  return K;
}

// Threads of this process.
inline int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// The renderer's true depth of the sequence's first view, for an engine
// started from known depth instead of random depth.
inline cv::Mat firstViewDepth(const RenderedSequence& sequence) {
  scene::RenderSettings settings;
  settings.supersample = 1;
  return scene::render(scene::defaultScene(1), sequence.camera, sequence.truth.front(), settings).depth.clone();
}

struct FrameRecord {
  bool tracked = false;
  Sophus::Sim3Group<double> pose;  // camera-to-world after the frame
  int keyframes = 0;               // keyframes made after the frame
  bool scored = false;             // the frame's new-keyframe score was computed
  float score = 0;
};

struct EngineRun {
  std::vector<FrameRecord> frames;  // index 0: the initialising frame
};

enum class Start { RandomDepth, TrueDepth };

// Feeds every frame of a grey sequence to the engine (frame ids 1, 2, ...),
// initialising it with the first frame; stops at the first frame that fails.
// With blockUntilMapped every frame also waits until the engine has settled
// (every thread has done the frame's work), so that the run's figures do not
// depend on how busy the machine is.
// With `colour` (R, G, B bytes of the same views), every frame, the
// initialising one too, carries it as its colour.
inline EngineRun runEngine(velan::SlamSystem& engine, const RenderedSequence& sequence, Start start,
                           bool blockUntilMapped, const std::vector<cv::Mat>* colour = nullptr) {
  EngineRun run;
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  // Without colour frames, the grey frame is its own one-channel colour.
  const int channels = colour ? 3 : 1;
  const auto colourOf = [&](std::size_t i) { return colour ? (*colour)[i].data : sequence.frames[i].data; };
  const cv::Mat& first = sequence.frames.front();
  if (start == Start::TrueDepth) {
    const cv::Mat depth = firstViewDepth(sequence);
    engine.gtDepthInit(first.data, depth.ptr<float>(), 0.0, 1, colour ? colour->front().data : nullptr, channels);
  } else {
    engine.randomInit(first.data, colourOf(0), 0.0, 1, channels, noPrior);
  }
  run.frames.push_back(FrameRecord{});
  for (std::size_t i = 1; i < sequence.frames.size(); ++i) {
    const unsigned id = static_cast<unsigned>(i + 1);
    FrameRecord record;
    record.tracked =
        engine.trackFrame(sequence.frames[i].data, colourOf(i), id, blockUntilMapped, i / 30.0, channels, noPrior);
    if (blockUntilMapped) engine.waitUntilSettled();
    engine.getCurrentPose(record.pose);
    record.keyframes = engine.getKeyFrameGraphSize();
    record.scored = engine.getLastScoredFrameId() == static_cast<int>(id);
    record.score = engine.getLastTrackingScore();
    run.frames.push_back(record);
    if (!record.tracked) break;
  }
  return run;
}

// Tracked frames from `first` on, paired with the truth.
inline std::vector<PosePair> posePairs(const EngineRun& run, const RenderedSequence& sequence, std::size_t first) {
  std::vector<PosePair> pairs;
  for (std::size_t i = first; i < run.frames.size(); ++i) {
    if (!run.frames[i].tracked) continue;
    const Sophus::Sim3Group<double>& pose = run.frames[i].pose;
    pairs.push_back({pose.translation(), Eigen::Quaterniond(pose.rotationMatrix()), sequence.truth[i]});
  }
  return pairs;
}

// Keeps the process-wide settings an engine test changes.
class EngineSettingsGuard {
 public:
  EngineSettingsGuard() : slam(velan::doSlam.load()), loss(velan::manualTrackingLossIndicated.load()) {}
  ~EngineSettingsGuard() {
    velan::doSlam = slam;
    velan::manualTrackingLossIndicated = loss;
  }

 private:
  bool slam, loss;
};

}  // namespace engine_test

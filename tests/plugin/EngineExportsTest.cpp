// The engine behind the plug-in's exports, driven as a host drives it: a
// rendered camera sequence frame by frame, a jump to an unrelated view, and
// engine rebuilds in a row.
//
// Sequences are 300 frames of 320 x 240 by default; set KESTOR_FULL_SEQUENCES
// to also run them at 640 x 480.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>

#include "EngineSequenceRun.h"

namespace {

using namespace kestor_test;
namespace ev = kestor::event;

constexpr int kFrames = 300;

int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

std::vector<cv::Size> sequenceSizes() {
  std::vector<cv::Size> sizes{{320, 240}};
  if (std::getenv("KESTOR_FULL_SEQUENCES")) sizes.emplace_back(640, 480);
  return sizes;
}

scene::Trajectory sweep(double step = 0.01) {
  scene::TrajectorySettings settings;
  settings.motion = scene::Motion::Sideways;
  settings.frames = kFrames;
  settings.step = step;
  return scene::makeTrajectory(settings);
}

bool poseIsFinite(const FrameOutcome& outcome) {
  return std::all_of(outcome.pose.begin(), outcome.pose.end(), [](float v) { return std::isfinite(v); });
}

class EngineExportsRealTime : public ::testing::Test {
 protected:
  // The plug-in's SLAM switch outlives its tracker object: leave it as the
  // other tests expect it (on).
  void TearDown() override { endPluginRun(); }
};

// Accuracy and loss detection: the paced plug-in, whose every frame waits
// until the engine's threads have done its work.
class EngineExportsTest : public EngineExportsRealTime {
 protected:
  PacedPlugin paced;
};

TEST_F(EngineExportsTest, EveryFrameAfterTheFirstTracksWithAFinitePose) {
  for (const cv::Size& size : sequenceSizes()) {
    const RenderedSequence sequence = renderSequence(sweep(), size.width, size.height);
    for (bool slam : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width) + (slam ? ", SLAM on" : ", SLAM off"));
      const std::vector<FrameOutcome> outcomes = runThroughExports(sequence, slam);
      EXPECT_FALSE(outcomes.front().tracked) << "the first frame initialises";
      int newKeyframeEvents = 0;
      for (std::size_t i = 1; i < outcomes.size(); ++i) {
        EXPECT_TRUE(outcomes[i].tracked) << "frame " << i;
        EXPECT_EQ(countOf(outcomes[i].events, ev::OdometryLost), 0) << "frame " << i << " reported a loss";
        newKeyframeEvents += countOf(outcomes[i].events, ev::NewKeyFrame);
        if (outcomes[i].poseWritten) {
          EXPECT_TRUE(poseIsFinite(outcomes[i])) << "frame " << i;
        }
      }
      const int keyframes = KESTOR_EXPORT_FN(native_getKFSize)();
      EXPECT_GT(keyframes, 0);
      EXPECT_EQ(newKeyframeEvents, keyframes) << "one event per keyframe made";
      // With SLAM on the host gets poses once the first keyframe is listed.
      EXPECT_TRUE(outcomes.back().poseWritten);

      const std::vector<PosePair> pairs = trackedPoses(outcomes, sequence.truth, 30);
      const TrajectoryError error = trajectoryError(pairs);
      RecordProperty("ate_" + std::to_string(size.width) + (slam ? "_slam" : "_odometry"),
                     std::to_string(error.ateRmse / error.pathLength));
      std::cout << size.width << "x" << size.height << (slam ? " SLAM on" : " SLAM off") << ": " << keyframes
                << " keyframes, " << pairs.size() << " poses from frame 31, ATE " << error.ateRmse << " m of "
                << error.pathLength << " m, rotation " << error.rotationRmsDegrees << " deg, half scales "
                << (pairs.size() > 10 ? halfScaleRatio(pairs) : 0.0) << std::endl;
      // The exports start the engine from random depth. Until the camera has
      // moved far enough for stereo (about 20 frames here) translation is
      // not observable, the tracker explains the image motion by rotation,
      // and the depth map that then converges keeps part of that rotation
      // (an inverse-depth offset that a sideways sweep cannot tell from a
      // turn). Started from true depth the engine holds 2 % and 1 degree
      // (engine tests).
      //
      // Guards of the level the random start reaches, set just above it. The
      // paced plug-in maps every frame, so the figures do not move with the
      // machine's load: Release runs give bitwise the same ones, quiet or at
      // a load average of 70 (SLAM off 2.8 % of the path, 6.2 degrees,
      // half-scale ratio 0.87; SLAM on 2.7 %, 5.1 degrees, 0.79).
      ASSERT_GT(pairs.size(), 250u);
      EXPECT_LT(error.ateRmse, 0.05 * error.pathLength) << "accuracy guard";
      EXPECT_LT(error.rotationRmsDegrees, 6.5) << "accuracy guard";
      EXPECT_GT(halfScaleRatio(pairs), 0.5) << "accuracy guard";
    }
  }
}

TEST_F(EngineExportsTest, AJumpToAnUnrelatedViewLosesTrackingAndTheEngineStartsAgain) {
  // The sweep is followed until more than five keyframes exist (before that
  // only a diverged frame counts as lost), then the camera is elsewhere and
  // goes on moving the same way. With SLAM off the keyframes made count, so
  // the jump comes early; the engine tests cover SLAM on.
  const scene::Trajectory sweepPoses = sweep();
  const RenderedSequence before = renderSequence(sweepPoses, 320, 240);
  scene::Trajectory elsewhere = scene::withJump(sweepPoses, 1, scene::defaultUnrelatedView());
  elsewhere.erase(elsewhere.begin());
  elsewhere.resize(60);
  const RenderedSequence after = renderSequence(elsewhere, 320, 240);

  configureOdometry(before.camera, false);
  EXPECT_FALSE(sendFrame(before.frames.front()).tracked);
  int keyframes = 0;
  std::size_t i = 1;
  for (; i < before.frames.size() && keyframes <= 5; ++i) {
    const FrameOutcome outcome = sendFrame(before.frames[i]);
    ASSERT_TRUE(outcome.tracked) << "frame " << i << " before the jump";
    keyframes += countOf(outcome.events, ev::NewKeyFrame);
  }
  ASSERT_GT(keyframes, 5) << "the sweep ended first";

  std::vector<FrameOutcome> outcomes;
  for (const cv::Mat& frame : after.frames) outcomes.push_back(sendFrame(frame));
  EXPECT_FALSE(outcomes.front().tracked) << "the jump after sweep frame " << i;
  EXPECT_EQ(countOf(outcomes.front().events, ev::OdometryLost), 1) << "the loss is reported with the frame";

  // Frames skip the engine while it is rebuilt, then one initialises the
  // new engine and the following ones track again.
  std::size_t restart = 1;
  while (restart < outcomes.size() && !outcomes[restart].tracked) ++restart;
  ASSERT_LT(restart, outcomes.size()) << "tracking never started again";
  for (std::size_t k = restart; k < outcomes.size(); ++k) EXPECT_TRUE(outcomes[k].tracked) << "frame " << k;
  for (const FrameOutcome& outcome : outcomes) {
    if (outcome.poseWritten) {
      EXPECT_TRUE(poseIsFinite(outcome));
    }
  }
}

TEST_F(EngineExportsRealTime, RebuildsInARowLeaveTheThreadCountWhereItStarted) {
  const RenderedSequence sequence = renderSequence(sweep(), 320, 240);
  const cv::Mat& frame = sequence.frames.front();
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  sendFrame(frame);
  const int start = threadCount();

  struct Rebuild {
    const char* name;
    void (*run)();
  };
  const Rebuild rebuilds[] = {
      {"native_doSlam toggled", [] { KESTOR_EXPORT_FN(native_doSlam)(!KESTOR_EXPORT_FN(native_isSlamEnabled)()); }},
      {"native_resetTrackers", [] { KESTOR_EXPORT_FN(native_resetTrackers)(); }},
      {"native_resetNativeWrapper", [] { KESTOR_EXPORT_FN(native_resetNativeWrapper)(); }}};
  // Toggling SLAM adds or removes the constraint-search and optimisation
  // threads: every engine is compared with the first one of its kind.
  std::map<bool, int> countWithSlam{{KESTOR_EXPORT_FN(native_isSlamEnabled)(), start}};
  for (const Rebuild& rebuild : rebuilds) {
    for (int round = 0; round < 10; ++round) {
      const auto before = std::chrono::steady_clock::now();
      rebuild.run();
      sendFrame(frame);  // runs a queued reset, initialises the new engine
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      // A bound that only a hang reaches, also on a loaded machine; how long
      // a rebuild takes is measured by the frame-road benchmark (BM_EngineRebuild).
      EXPECT_LT(seconds, 30.0) << rebuild.name << " round " << round;
      const int expected = countWithSlam.emplace(KESTOR_EXPORT_FN(native_isSlamEnabled)(), threadCount()).first->second;
      EXPECT_EQ(threadCount(), expected) << rebuild.name << " round " << round;
    }
  }
  EXPECT_EQ(threadCount(), start) << "ten toggles end where they began";
}

}  // namespace

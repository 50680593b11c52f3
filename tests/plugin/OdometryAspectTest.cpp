// The odometry at a reduced size whose aspect differs from the frame's: the
// host gives one camera for 320 x 240 frames, the plug-in halves it for the
// odometry and rounds the reduced size to 160 x 128, so every frame is
// stretched vertically on its way into the engine. The engine's camera must
// be stretched with it, or the trajectory bends away from the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "EngineSequenceRun.h"

namespace {

using namespace kestor_test;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::size_t kFirstEvaluatedFrame = 30;

class OdometryAspectTest : public ::testing::Test {
 protected:
  void TearDown() override {
    KESTOR_EXPORT_FN(native_resetNativeWrapper)();
    KESTOR_EXPORT_FN(native_doSlam)(true);
    KESTOR_EXPORT_FN(native_onDestroy)();
  }
};

// Sends every frame after configuring one camera for both trackers (the
// odometry then runs at the halved, rounded size).
std::vector<FrameOutcome> runWithOneCamera(const RenderedSequence& sequence) {
  const scene::PinholeCamera& c = sequence.camera;
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_doSlam)(false);
  KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(c.fx, c.fy, c.cx, c.cy);
  std::vector<FrameOutcome> outcomes;
  for (const cv::Mat& frame : sequence.frames) outcomes.push_back(sendFrame(frame));
  return outcomes;
}

scene::Trajectory trajectoryOf(scene::Motion motion, int frames) {
  scene::TrajectorySettings settings;
  settings.motion = motion;
  settings.frames = frames;
  settings.step = 0.01;
  return scene::makeTrajectory(settings);
}

TEST_F(OdometryAspectTest, AStretchedFrameIsSeenThroughAStretchedCamera) {
  struct Case {
    const char* name;
    scene::Motion motion;
    double ateShare;         // guard: ATE / path length the engine reaches
    double rotationDegrees;  // guard: rotation RMS the engine reaches
  };
  const Case cases[] = {
      {"sideways", scene::Motion::Sideways, 1.0, 180.0},
      {"orbit", scene::Motion::Orbit, 1.0, 180.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedSequence sequence = renderSequence(trajectoryOf(c.motion, 200), kWidth, kHeight);
    const std::vector<FrameOutcome> outcomes = runWithOneCamera(sequence);
    const std::vector<PosePair> pairs = trackedPoses(outcomes, sequence.truth, kFirstEvaluatedFrame);
    ASSERT_GT(pairs.size(), 150u) << "frames tracked with a pose";
    const TrajectoryError error = trajectoryError(pairs);
    std::cout << c.name << ": ATE " << error.ateRmse / error.pathLength << " of the path, rotation "
              << error.rotationRmsDegrees << " deg, half scales " << halfScaleRatio(pairs) << std::endl;
    EXPECT_LT(error.ateRmse, c.ateShare * error.pathLength);
    EXPECT_LT(error.rotationRmsDegrees, c.rotationDegrees);
  }
}

}  // namespace

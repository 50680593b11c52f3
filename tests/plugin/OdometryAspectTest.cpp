// The odometry at a reduced size whose aspect differs from the frame's: the
// host gives one camera for 320 x 240 frames, the plug-in halves it for the
// odometry and rounds the reduced size to 160 x 128, so every frame is
// stretched vertically on its way into the engine. The engine's camera must
// be stretched with it, or the trajectory bends away from the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EngineSequenceRun.h"

namespace {

using namespace kestor_test;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::size_t kFirstEvaluatedFrame = 30;

// Accuracy figures: the paced plug-in, whose every frame waits until the
// engine's threads have done its work.
class OdometryAspectTest : public ::testing::Test {
 protected:
  PacedPlugin paced;
  void TearDown() override { endPluginRun(); }
};

// Sends every frame after configuring one camera for both trackers (the
// odometry then runs at the halved, rounded size).
std::vector<FrameOutcome> runWithOneCamera(const RenderedSequence& sequence) {
  const scene::PinholeCamera& c = sequence.camera;
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_doSlam)(false);
  KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(c.fx, c.fy, c.cx, c.cy);
  std::vector<FrameOutcome> outcomes;
  for (const cv::Mat& frame : sequence.frames) {
    outcomes.push_back(sendFrame(frame));
  }
  return outcomes;
}

scene::Trajectory trajectoryOf(scene::Motion motion, int frames) {
  scene::TrajectorySettings settings;
  settings.motion = motion;
  settings.frames = frames;
  settings.step = 0.01;
  return scene::makeTrajectory(settings);
}

// Through the exports only the trajectory is visible, and the random start
// leaves it a few per cent off either way; the camera itself is checked
// against the stretched frames' truth in the facade's tests. Here the whole
// path runs: every frame after the first tracks at the reduced size and the
// trajectory stays at the level the random start reaches.
TEST_F(OdometryAspectTest, OneCameraFor320x240FramesTracksAtTheReducedSize) {
  struct Case {
    const char* name;
    scene::Motion motion;
    double ateShare;         // guard of the ATE / path length reached
    double rotationDegrees;  // guard of the rotation RMS reached
  };
  // The paced plug-in maps every frame, so every run reaches the same
  // figures, quiet or loaded: sideways 6.7 % and 7.4 degrees, orbit 7.3 %
  // and 10.2 degrees (Release).
  const Case cases[] = {
      {"sideways", scene::Motion::Sideways, 0.08, 10.0},
      {"orbit", scene::Motion::Orbit, 0.1, 12.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedSequence sequence = renderSequence(trajectoryOf(c.motion, 200), kWidth, kHeight);
    const std::vector<FrameOutcome> outcomes = runWithOneCamera(sequence);
    EXPECT_FALSE(outcomes.front().tracked) << "the first frame initialises";
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
      EXPECT_TRUE(outcomes[i].tracked) << "frame " << i;
      EXPECT_EQ(std::count(outcomes[i].events.begin(), outcomes[i].events.end(), 1), 0) << "frame " << i;
    }
    const std::vector<PosePair> pairs = trackedPoses(outcomes, sequence.truth, kFirstEvaluatedFrame);
    ASSERT_EQ(pairs.size(), outcomes.size() - kFirstEvaluatedFrame) << "a pose for every tracked frame";
    const TrajectoryError error = trajectoryError(pairs);
    const std::string figure = std::string(c.name) + "_";
    ::testing::Test::RecordProperty(figure + "ate_percent", std::to_string(100 * error.ateRmse / error.pathLength));
    ::testing::Test::RecordProperty(figure + "rotation_degrees", std::to_string(error.rotationRmsDegrees));
    EXPECT_LT(error.ateRmse, c.ateShare * error.pathLength);
    EXPECT_LT(error.rotationRmsDegrees, c.rotationDegrees);
  }
}

}  // namespace

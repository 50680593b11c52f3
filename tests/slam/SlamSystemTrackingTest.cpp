// The engine on rendered sequences, driven frame by frame in blocking mode
// (mapping finishes with every frame before the next one is tracked):
// accuracy against the true trajectory, determinism, the keyframe cadence
// and tracking loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "slam/EngineTestSupport.h"
#include "slam/Settings.h"

namespace {

using namespace engine_test;
using kestor_test::halfScaleRatio;
using kestor_test::renderSequence;
using kestor_test::trajectoryError;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Frames before this one are left out of the accuracy figures.
constexpr std::size_t kFirstEvaluatedFrame = 30;

scene::Trajectory trajectoryOf(scene::Motion motion, int frames, double step = 0.01) {
  scene::TrajectorySettings settings;
  settings.motion = motion;
  settings.frames = frames;
  settings.step = step;
  return scene::makeTrajectory(settings);
}

// Grey sequences shared by the tests of this file, rendered once.
const RenderedSequence& sequenceOf(const std::string& name) {
  static std::map<std::string, RenderedSequence> sequences;
  auto found = sequences.find(name);
  if (found != sequences.end()) return found->second;
  scene::Trajectory poses;
  if (name == "orbit")
    poses = trajectoryOf(scene::Motion::Orbit, 300);
  else if (name == "sideways")
    poses = trajectoryOf(scene::Motion::Sideways, 300);
  else if (name == "short sideways")
    poses = trajectoryOf(scene::Motion::Sideways, 90);
  else if (name == "fast sideways")
    poses = trajectoryOf(scene::Motion::Sideways, 200, 0.025);
  return sequences.emplace(name, renderSequence(poses, kWidth, kHeight, scene::PixelFormat::Grey)).first->second;
}

std::unique_ptr<velan::SlamSystem> makeEngine(const RenderedSequence& sequence, bool slam) {
  return std::make_unique<velan::SlamSystem>(kWidth, kHeight, cameraMatrixOf(sequence.camera), slam, 1, false);
}

// Threshold a new-keyframe score must pass with `listed` keyframes in the list.
float keyframeThreshold(int listed) {
  float threshold = std::min(0.2f + listed * 0.8f / 5.0f, 1.0f);
  if (listed < 5) threshold *= 0.7f;
  return threshold;
}

TEST(SlamSystemTracking, FromTrueInitialDepthTheTrajectoryMatchesTheTruth) {
  // Guards of the level the engine reaches (ATE share of the path, rotation
  // RMS), each just above its run here: orbit 0.29 % and 0.18 degrees (SLAM
  // off), 0.35-0.36 % (on: the measured loop constraints move the poses),
  // sideways 0.67 % and 0.52 degrees (SLAM off), 0.54 % and 0.37 (on).
  struct Case {
    const char* sequence;
    bool slam;
    double ateShare;
    double rotationDegrees;
  };
  const Case cases[] = {{"orbit", false, 0.0035, 0.21},
                        {"orbit", true, 0.0038, 0.2},
                        {"sideways", false, 0.0078, 0.6},
                        {"sideways", true, 0.0065, 0.45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sequence) + (c.slam ? ", SLAM on" : ", SLAM off"));
    const RenderedSequence& sequence = sequenceOf(c.sequence);
    std::srand(1);
    auto engine = makeEngine(sequence, c.slam);
    const EngineRun run = runEngine(*engine, sequence, Start::TrueDepth, true);
    ASSERT_EQ(run.frames.size(), sequence.frames.size()) << "every frame tracks";

    const auto pairs = posePairs(run, sequence, kFirstEvaluatedFrame);
    const kestor_test::TrajectoryError error = trajectoryError(pairs);
    EXPECT_LT(error.ateRmse, c.ateShare * error.pathLength) << "path " << error.pathLength << " m";
    EXPECT_LT(error.rotationRmsDegrees, c.rotationDegrees);
    // Guard: the halves' scales differ by up to 8.6 % here.
    EXPECT_NEAR(halfScaleRatio(pairs), 1.0, 0.1) << "scale drift between the halves";
    EXPECT_GT(run.frames.back().keyframes, 1);
  }
}

TEST(SlamSystemTracking, BlockingRunsWithOneSeedMakeTheSameKeyframes) {
  const RenderedSequence& sequence = sequenceOf("short sideways");
  for (bool slam : {false, true}) {
    std::vector<int> counts;
    std::vector<Eigen::Vector3d> lastPositions;
    for (int run = 0; run < 3; ++run) {
      std::srand(7);
      auto engine = makeEngine(sequence, slam);
      const EngineRun result = runEngine(*engine, sequence, Start::RandomDepth, true);
      ASSERT_EQ(result.frames.size(), sequence.frames.size());
      counts.push_back(result.frames.back().keyframes);
      lastPositions.push_back(result.frames.back().pose.translation());
    }
    EXPECT_GT(counts[0], 0) << "SLAM " << slam;
    if (!slam) {
      EXPECT_EQ(counts[1], counts[0]);
      EXPECT_EQ(counts[2], counts[0]);
      EXPECT_EQ(lastPositions[1], lastPositions[0]);
      EXPECT_EQ(lastPositions[2], lastPositions[0]);
    } else {
      // Blocking mode waits for mapping only: the constraint search and the
      // pose-graph optimisation run beside the frames and merge their result
      // when they are done, so runs agree closely but not bit for bit.
      for (int run = 1; run < 3; ++run) {
        EXPECT_NEAR(counts[run], counts[0], 1) << "run " << run;
        EXPECT_LT((lastPositions[run] - lastPositions[0]).norm(), 0.01) << "run " << run;
      }
    }
  }
}

// A keyframe is made exactly when a frame's score passes the threshold of
// the keyframe count at that time, and only frames tracked on a keyframe
// mapped more than five times are scored.
TEST(SlamSystemTracking, KeyframesFollowTheScoreOfASidewaysSweep) {
  const RenderedSequence& sequence = sequenceOf("sideways");
  for (bool slam : {false, true}) {
    SCOPED_TRACE(slam ? "SLAM on" : "SLAM off");
    std::srand(1);
    auto engine = makeEngine(sequence, slam);
    const EngineRun run = runEngine(*engine, sequence, Start::TrueDepth, true);
    ASSERT_EQ(run.frames.size(), sequence.frames.size());

    int made = 0;
    std::size_t firstScored = 0;
    for (std::size_t i = 1; i < run.frames.size(); ++i) {
      const FrameRecord& frame = run.frames[i];
      const int before = run.frames[i - 1].keyframes;
      const bool newKeyframe = frame.keyframes > before;
      if (frame.scored && firstScored == 0) firstScored = i;
      // Without SLAM the list stays empty, so its threshold stays that of no keyframe.
      const float threshold = keyframeThreshold(slam ? before : 0);
      if (frame.scored)
        EXPECT_EQ(newKeyframe, frame.score > threshold) << "frame " << i << " score " << frame.score;
      else
        EXPECT_FALSE(newKeyframe) << "frame " << i << " was not scored";
      EXPECT_LE(frame.keyframes - before, 1) << "frame " << i;
      made += newKeyframe;
    }
    EXPECT_GE(firstScored, 7u) << "the first keyframe is mapped six times before any score";
    EXPECT_GE(made, 3);
  }
}

TEST(SlamSystemTracking, AManualLossLosesTheNextFrameAndTrackingStaysLost) {
  EngineSettingsGuard guard;
  const RenderedSequence& sequence = sequenceOf("short sideways");
  auto engine = makeEngine(sequence, false);
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  engine->randomInit(sequence.frames[0].data, sequence.frames[0].data, 0.0, 1, 1, noPrior);
  ASSERT_TRUE(engine->trackFrame(sequence.frames[1].data, sequence.frames[1].data, 2, true, 0.1, 1, noPrior));

  velan::manualTrackingLossIndicated = true;
  EXPECT_FALSE(engine->trackFrame(sequence.frames[2].data, sequence.frames[2].data, 3, true, 0.2, 1, noPrior));
  EXPECT_FALSE(velan::manualTrackingLossIndicated) << "the request is used once";
  EXPECT_FALSE(engine->isTrackingGood());
  for (unsigned i = 3; i < 6; ++i)
    EXPECT_FALSE(engine->trackFrame(sequence.frames[i].data, sequence.frames[i].data, i + 1, false, 0.1 * i, 1, noPrior))
        << "frame " << i << " while lost";
}

TEST(SlamSystemTracking, AnUnrelatedViewIsLostOnceMoreThanFiveKeyframesExist) {
  // Fast enough for more than five listed keyframes also with SLAM on.
  const RenderedSequence& sequence = sequenceOf("fast sideways");
  struct Case {
    const char* name;
    Eigen::Isometry3d view;
    bool slam;
  };
  const Case cases[] = {{"the right wall", scene::defaultUnrelatedView(), false},
                        {"the wall behind", scene::lookAt({0, 0, 0}, {0, 0, -3}), false},
                        {"the ceiling", scene::lookAt({0, 0, 1}, {0, -3, 1.5}), false},
                        {"the right wall with SLAM", scene::defaultUnrelatedView(), true}};
  scene::RenderSettings settings;
  settings.format = scene::PixelFormat::Grey;
  settings.supersample = 1;
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::srand(1);
    auto engine = makeEngine(sequence, c.slam);
    const EngineRun run = runEngine(*engine, sequence, Start::TrueDepth, true);
    ASSERT_EQ(run.frames.size(), sequence.frames.size());
    ASSERT_GT(run.frames.back().keyframes, 5);

    const cv::Mat elsewhere = scene::render(scene::defaultScene(1), sequence.camera, c.view, settings).image;
    const Eigen::Vector3d before = run.frames.back().pose.translation();
    EXPECT_FALSE(engine->trackFrame(elsewhere.data, elsewhere.data, 1000, true, 40.0, 1, noPrior));
    EXPECT_FALSE(engine->isTrackingGood());
    Sophus::Sim3Group<double> pose;
    ASSERT_TRUE(engine->getCurrentPose(pose));
    EXPECT_TRUE(pose.translation().allFinite() && pose.quaternion().coeffs().allFinite());
    EXPECT_EQ(pose.translation(), before) << "a lost frame does not become the current pose";
  }
}

TEST(SlamSystemTracking, NoCurrentPoseBeforeTheFirstTrackedFrame) {
  const RenderedSequence& sequence = sequenceOf("short sideways");
  auto engine = makeEngine(sequence, false);
  Sophus::Sim3Group<double> pose;
  pose.translation() = Eigen::Vector3d(1, 2, 3);
  EXPECT_FALSE(engine->getCurrentPose(pose));
  engine->randomInit(sequence.frames[0].data, nullptr, 0.0, 1, 1, Eigen::Quaterniond(1, 0, 0, 0));
  EXPECT_FALSE(engine->getCurrentPose(pose)) << "the initial keyframe is not a tracked frame";
  EXPECT_EQ(pose.translation(), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(engine->getAllPoses().size(), 1u) << "the keyframe's pose record is registered";
}

}  // namespace

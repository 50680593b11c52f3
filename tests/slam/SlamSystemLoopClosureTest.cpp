// The engine with SLAM on over a rendered sequence that leaves its start and
// comes back to it: loop-closure constraints between keyframes far apart in
// the sequence, a smaller trajectory error than the same run without SLAM,
// and a pose graph whose constraints agree better after optimisation. Both
// runs of the 720-frame loop at 320 x 240 take about 13 s together.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "slam/EngineTestSupport.h"
#include "support/LoopSequence.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KFConstraintStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/SlamSystem.h"

namespace velan {
namespace {

using namespace engine_test;
using namespace kestor_test;
using Sim3 = Sophus::Sim3Group<double>;

constexpr int kWidth = kLoopWidth;
constexpr int kHeight = kLoopHeight;
constexpr int kFrames = kLoopFrames;
constexpr double kLaps = kLoopLaps;

struct LoopRun {
  EngineRun run;
  double ate = 0;
  int keyframes = 0;
  int longestConstraintSpan = 0;  // in frames of the sequence
  double residualBefore = 0;      // constraints' chi2 at the tracking poses
  double residualAfter = 0;       // at the optimised poses
  int keyframesWithParent = 0;
  int keyframesTiedToParent = 0;
  int earlyPairs = 0;  // constraints between two of the first five keyframes, other than parent ties
};

bool isParentTie(const KFConstraintStruct& c) {
  auto parentOf = [](const Frame* k) { return k->pose->parentPose; };
  return (parentOf(c.firstKeyframe) != nullptr && parentOf(c.firstKeyframe)->frameId == c.secondKeyframe->id()) ||
         (parentOf(c.secondKeyframe) != nullptr && parentOf(c.secondKeyframe)->frameId == c.firstKeyframe->id());
}

// Camera-to-world pose of a record from its tracking chain alone, ignoring
// pose-graph results.
Sim3 trackedPose(const FramePoseStruct* record) {
  Sim3 pose;
  while (record != nullptr) {
    pose = record->toParent * pose;
    record = record->parentPose;
  }
  return pose;
}

double constraintChi2(const KFConstraintStruct& c, const Sim3& first, const Sim3& second) {
  const Eigen::Matrix<double, 7, 1> e = (first.inverse() * second * c.relativePose.inverse()).log();
  return e.dot(c.information * e);
}

LoopRun runLoop(bool slam) {
  EngineSettingsGuard guard;
  const RenderedSequence& sequence = loopSequence();
  LoopRun result;
  {
    SlamSystem engine(kWidth, kHeight, cameraMatrixOf(sequence.camera), slam, 0, false);
    result.run = runEngine(engine, sequence, Start::TrueDepth, true);
    if (slam) engine.finalize();
    KeyFrameGraph& graph = engine.getKeyFrameGraph();
    result.keyframes = engine.getKeyFrameGraphSize();
    std::vector<const KFConstraintStruct*> constraints;
    graph.forEachConstraint([&](const KFConstraintStruct& c) { constraints.push_back(&c); });
    for (Frame* keyframe : graph.keyframes()) {
      if (keyframe->pose->parentPose == nullptr) continue;
      ++result.keyframesWithParent;
      for (const KFConstraintStruct* c : constraints)
        if (c->firstKeyframe == keyframe && c->secondKeyframe->id() == keyframe->pose->parentPose->frameId) {
          ++result.keyframesTiedToParent;
          break;
        }
    }
    for (const KFConstraintStruct* c : constraints) {
      if (c->firstKeyframe->keyframeIndex < 5 && c->secondKeyframe->keyframeIndex < 5 && !isParentTie(*c))
        ++result.earlyPairs;
      const int span = std::abs(c->firstKeyframe->id() - c->secondKeyframe->id());
      result.longestConstraintSpan = std::max(result.longestConstraintSpan, span);
      if (c->firstKeyframe->pose == nullptr || c->secondKeyframe->pose == nullptr) continue;
      result.residualBefore +=
          constraintChi2(*c, trackedPose(c->firstKeyframe->pose), trackedPose(c->secondKeyframe->pose));
      result.residualAfter += constraintChi2(*c, c->firstKeyframe->pose->getCamToWorld(),
                                             c->secondKeyframe->pose->getCamToWorld());
    }
    std::vector<PosePair> pairs;
    for (FramePoseStruct* record : engine.getAllPoses()) {
      const int i = record->frameId - 1;
      if (i < 0 || i >= kFrames) continue;
      const Sim3 pose = record->getCamToWorld();
      pairs.push_back({pose.translation(), Eigen::Quaterniond(pose.rotationMatrix()), sequence.truth[i]});
    }
    result.ate = kestor_test::trajectoryError(pairs).ateRmse;
  }
  return result;
}

TEST(SlamSystemLoopClosureTest, ClosesTheLoopAndLowersTheTrajectoryError) {
  const LoopRun off = runLoop(false);
  const LoopRun on = runLoop(true);
  ASSERT_EQ(off.run.frames.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(on.run.frames.size(), static_cast<std::size_t>(kFrames));
  // A constraint across most of a lap: the camera came back and knew it.
  EXPECT_GT(on.longestConstraintSpan, 0.75 * kFrames / kLaps);
  // Measured: about 0.014 m with SLAM against 0.1 m without.
  EXPECT_LE(on.ate, 0.7 * off.ate);
  EXPECT_LT(on.residualAfter, on.residualBefore);
  // Every keyframe is tied to its parent, measured or by the fallback.
  EXPECT_GT(on.keyframesWithParent, 0);
  EXPECT_EQ(on.keyframesTiedToParent, on.keyframesWithParent);
  // The first five keyframes are never tested as candidates.
  EXPECT_EQ(on.earlyPairs, 0);
}

}  // namespace
}  // namespace velan

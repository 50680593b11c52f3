// The engine's back end on rendered paths without a loop, run where mapping,
// constraint search and optimisation keep pace with the frames (blocking mode,
// and the engine settled after every frame): the Sim(3) constraints between
// neighbouring keyframes against the truth and against the tracking chain,
// and the trajectory with SLAM on against the same frames with SLAM off.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slam/EngineTestSupport.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KFConstraintStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/SlamSystem.h"

namespace velan {
namespace {

using namespace engine_test;
using kestor_test::renderSequence;
using kestor_test::trajectoryError;
using Sim3 = Sophus::Sim3Group<double>;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 300;
// Frames before this one are left out of the accuracy figures.
constexpr int kFirstEvaluatedFrame = 30;

const RenderedSequence& sequenceOf(scene::Motion motion) {
  static std::map<scene::Motion, RenderedSequence> sequences;
  auto found = sequences.find(motion);
  if (found != sequences.end()) return found->second;
  scene::TrajectorySettings settings;
  settings.motion = motion;
  settings.frames = kFrames;
  settings.step = 0.01;
  return sequences
      .emplace(motion, renderSequence(scene::makeTrajectory(settings), kWidth, kHeight, scene::PixelFormat::Grey))
      .first->second;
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

double degrees(const Eigen::Matrix3d& rotation) { return Eigen::AngleAxisd(rotation).angle() * 180.0 / M_PI; }

double angleDegrees(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::acos(std::min(1.0, a.normalized().dot(b.normalized()))) * 180.0 / M_PI;
}

// Errors against the truth of one keyframe-to-keyframe relative pose.
struct RelativeError {
  double rotationDegrees = 0;
  double directionDegrees = 0;  // of the translation
};

RelativeError relativeError(const Sim3& secondToFirst, const Eigen::Isometry3d& first,
                            const Eigen::Isometry3d& second) {
  const Eigen::Isometry3d truth = first.inverse() * second;
  return {degrees(truth.linear().transpose() * secondToFirst.rotationMatrix()),
          angleDegrees(truth.translation(), secondToFirst.translation())};
}

struct PathRun {
  double ateOnline = 0;  // poses as reported right after each frame
  double ateFinal = 0;   // every frame through its keyframe at the end
  double ateChain = 0;   // every frame through its tracking chain alone
  double pathLength = 0;
  int measuredParentConstraints = 0;
  RelativeError constraintError;  // means over the measured parent constraints
  RelativeError chainError;       // the tracking chain's, for the same keyframe pairs
};

double ateOf(const std::vector<PosePair>& pairs, double* pathLength = nullptr) {
  const kestor_test::TrajectoryError error = trajectoryError(pairs);
  if (pathLength != nullptr) *pathLength = error.pathLength;
  return error.ateRmse;
}

// Every evaluated frame's pose now: through its keyframe's optimised pose,
// or through the tracking chain alone.
std::vector<PosePair> finalPoses(SlamSystem& engine, const RenderedSequence& sequence, bool chainOnly) {
  std::vector<PosePair> pairs;
  for (FramePoseStruct* record : engine.getAllPoses()) {
    const int i = record->frameId - 1;
    if (i < kFirstEvaluatedFrame || i >= kFrames) continue;
    const Sim3 pose = chainOnly ? trackedPose(record) : record->getCamToWorld();
    pairs.push_back({pose.translation(), Eigen::Quaterniond(pose.rotationMatrix()), sequence.truth[i]});
  }
  return pairs;
}

void measureParentConstraints(SlamSystem& engine, const RenderedSequence& sequence, PathRun& result) {
  engine.getKeyFrameGraph().forEachConstraint([&](const KFConstraintStruct& c) {
    const FramePoseStruct* first = c.firstKeyframe->pose;
    const FramePoseStruct* second = c.secondKeyframe->pose;
    const bool parentTie = (first->parentPose != nullptr && first->parentPose->frameId == c.secondKeyframe->id()) ||
                           (second->parentPose != nullptr && second->parentPose->frameId == c.firstKeyframe->id());
    // The fallback tie copies the poses; only measured ties say something.
    const bool fallback = c.usage == 0 && c.meanResidual == 10;
    if (!parentTie || fallback) return;
    const Eigen::Isometry3d& truthFirst = sequence.truth[c.firstKeyframe->id() - 1];
    const Eigen::Isometry3d& truthSecond = sequence.truth[c.secondKeyframe->id() - 1];
    const RelativeError measured = relativeError(c.relativePose, truthFirst, truthSecond);
    const RelativeError chained =
        relativeError(trackedPose(first).inverse() * trackedPose(second), truthFirst, truthSecond);
    ++result.measuredParentConstraints;
    result.constraintError.rotationDegrees += measured.rotationDegrees;
    result.constraintError.directionDegrees += measured.directionDegrees;
    result.chainError.rotationDegrees += chained.rotationDegrees;
    result.chainError.directionDegrees += chained.directionDegrees;
  });
  const int n = std::max(result.measuredParentConstraints, 1);
  for (RelativeError* e : {&result.constraintError, &result.chainError}) {
    e->rotationDegrees /= n;
    e->directionDegrees /= n;
  }
}

PathRun runPath(scene::Motion motion, bool slam) {
  EngineSettingsGuard guard;
  const RenderedSequence& sequence = sequenceOf(motion);
  std::srand(1);
  SlamSystem engine(kWidth, kHeight, cameraMatrixOf(sequence.camera), slam, 1, false);
  // Paced: every frame waits until the back end has searched, optimised and
  // merged whatever the frame gave it.
  const EngineRun run = runEngine(engine, sequence, Start::TrueDepth, true);
  PathRun result;
  EXPECT_EQ(run.frames.size(), sequence.frames.size()) << "every frame tracks";
  result.ateOnline = ateOf(posePairs(run, sequence, kFirstEvaluatedFrame), &result.pathLength);
  result.ateFinal = ateOf(finalPoses(engine, sequence, false));
  result.ateChain = ateOf(finalPoses(engine, sequence, true));
  if (slam) measureParentConstraints(engine, sequence, result);
  return result;
}

TEST(SlamSystemLoopFree, TheBackEndKeepsOrImprovesAPathWithoutALoop) {
  struct Case {
    const char* name;
    scene::Motion motion;
    double onlineRatio;  // guard of the online error against SLAM off
  };
  // Online guard: frames are reported against their keyframe's pose at the
  // time, and a keyframe is tied to its parent by a measured constraint only
  // once it is finished, so the frames of the keyframe being mapped combine
  // the optimised parent with the tracked step to it. Measured: orbit 1.20 x
  // (0.349 % against 0.290 % of the path), sideways 0.71 x.
  const Case cases[] = {{"orbit", scene::Motion::Orbit, 1.3}, {"sideways", scene::Motion::Sideways, 0.8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathRun off = runPath(c.motion, false);
    const PathRun on = runPath(c.motion, true);

    // The constraints measured between neighbouring keyframes are closer to
    // the truth than the tracking chain between the same keyframes. Measured
    // means: orbit 0.10 against 0.20 degrees of rotation and 0.84 against
    // 1.58 degrees of translation direction, sideways 0.17 against 0.25 and
    // 1.31 against 1.81.
    ASSERT_GT(on.measuredParentConstraints, 0);
    EXPECT_LT(on.constraintError.rotationDegrees, on.chainError.rotationDegrees);
    EXPECT_LT(on.constraintError.directionDegrees, on.chainError.directionDegrees);

    // So the optimised path is better than the same run's tracking chain
    // (measured: orbit 0.95 x, sideways 0.78 x) and no worse than the path
    // without SLAM, which makes keyframes more often because none is listed
    // (measured: orbit 0.93 x, sideways 0.63 x).
    EXPECT_LT(on.ateFinal, on.ateChain) << "path " << on.pathLength << " m";
    EXPECT_LE(on.ateFinal, 1.05 * off.ateFinal) << "path " << off.pathLength << " m";
    EXPECT_LE(on.ateOnline, c.onlineRatio * off.ateOnline) << "path " << off.pathLength << " m";
  }
}

}  // namespace
}  // namespace velan

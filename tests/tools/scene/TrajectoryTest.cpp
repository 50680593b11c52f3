// Camera trajectories: shapes, determinism and the teleport for tracking-loss tests.
#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Trajectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The relative rotation between the two matrices, reduced to its angle: from 0 to pi, whatever the
// axis and whichever argument comes first.
double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle();
}

// Metres and radians are added without weighting, so the sum is a test for equality and not a
// distance. It is near zero only when position and orientation both agree.
double poseDifference(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) {
  return (a.translation() - b.translation()).norm() + angleBetween(a.linear(), b.linear());
}

// Each case bounds what should move and also what should stand still: a limit of 1e-12 means "does
// not change", so Rotate may not shift the eye and ForwardBackward may not turn. Only the motion
// is set, so the limits hold for the default frame count and speeds and must be revised with them.
TEST(Trajectory, EveryMotionGivesValidSmoothRepeatablePoses) {
  struct Case {
    scene::Motion motion;
    double maxStep;  // metres per frame
    double maxTurn;  // radians per frame
  };
  // As a scale for the turn limits, 0.007 radians is about 0.4 degrees per frame.
  const Case cases[] = {{scene::Motion::Sideways, 0.0031, 0.001},
                        {scene::Motion::ForwardBackward, 0.006, 1e-12},
                        {scene::Motion::Rotate, 1e-12, 0.007},
                        {scene::Motion::Orbit, 0.009, 0.003}};
  for (const Case& c : cases) {
    SCOPED_TRACE(scene::motionName(c.motion));
    scene::TrajectorySettings settings;
    settings.motion = c.motion;
    const scene::Trajectory poses = scene::makeTrajectory(settings);
    // The default length is 300 frames. The jump tests below lean on it too, with frame 120 as
    // valid and frame 300 as the first index past the end.
    ASSERT_EQ(poses.size(), 300u);
    EXPECT_EQ(scene::parseMotion(scene::motionName(c.motion)), c.motion);
    // A second run from the same settings must match exactly, so the comparison below has no
    // tolerance and would expose random or leftover state.
    const scene::Trajectory again = scene::makeTrajectory(settings);
    double largestStep = 0.0, largestTurn = 0.0, totalMotion = 0.0;
    for (std::size_t i = 0; i < poses.size(); ++i) {
      const Eigen::Matrix3d r = poses[i].linear();
      EXPECT_NEAR((r.transpose() * r - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12) << "frame " << i;
      // A reflection also passes the orthogonality check above; only the determinant tells it from
      // a rotation.
      EXPECT_NEAR(r.determinant(), 1.0, 1e-12) << "frame " << i;
      EXPECT_EQ(poseDifference(poses[i], again[i]), 0.0) << "frame " << i;
      // Frame 0 has no predecessor, and i - 1 would wrap around on the unsigned index.
      if (i == 0) continue;
      const double step = (poses[i].translation() - poses[i - 1].translation()).norm();
      const double turn = angleBetween(poses[i].linear(), poses[i - 1].linear());
      largestStep = std::max(largestStep, step);
      largestTurn = std::max(largestTurn, turn);
      totalMotion += step + turn;
    }
    EXPECT_LE(largestStep, c.maxStep);
    EXPECT_LE(largestTurn, c.maxTurn);
    // A camera that never moves would satisfy all the upper limits, so some total motion is
    // required.
    EXPECT_GT(totalMotion, 0.1);
  }
}

// The motion is left at its default, which this test therefore expects to be Sideways. With 101
// frames the middle one is index 50, and a step of 0.004 puts the ends 50 * 0.004 = 0.2 m to
// either side of the eye.
TEST(Trajectory, SidewaysMovesAFixedStepAlongTheStartViewsXAxisCentredOnTheEye) {
  scene::TrajectorySettings settings;
  settings.frames = 101;
  settings.step = 0.004;
  const scene::Trajectory poses = scene::makeTrajectory(settings);
  const Eigen::Vector3d x = scene::lookAt(settings.eye, settings.target).linear().col(0);
  // Comparing whole vectors checks direction and sign as well as length: the camera moves towards
  // +x.
  for (std::size_t i = 1; i < poses.size(); ++i)
    EXPECT_NEAR((poses[i].translation() - poses[i - 1].translation() - settings.step * x).norm(), 0.0, 1e-12);
  EXPECT_NEAR((poses[50].translation() - settings.eye).norm(), 0.0, 1e-12);
  EXPECT_NEAR(angleBetween(poses[50].linear(), scene::lookAt(settings.eye, settings.target).linear()), 0.0, 1e-12);
  // At the ends the camera has turned towards the target by about
  // lookAtWeight of the full look-at angle.
  for (const Eigen::Isometry3d& end : {poses.front(), poses.back()}) {
    const Eigen::Vector3d ahead = poses[50].linear().col(2);
    const Eigen::Vector3d toTarget = (settings.target - end.translation()).normalized();
    const double full = std::acos(ahead.dot(toTarget));
    // Rounding can lift the dot product of two unit vectors just above 1, where acos gives NaN.
    const double turned = std::acos(std::min(1.0, ahead.dot(end.linear().col(2))));
    EXPECT_NEAR(turned / full, settings.lookAtWeight, 0.02);
  }
}

TEST(Trajectory, OrbitKeepsItsDistanceAndLooksAtTheTarget) {
  scene::TrajectorySettings settings;
  settings.motion = scene::Motion::Orbit;
  settings.frames = 61;
  const scene::Trajectory poses = scene::makeTrajectory(settings);
  const double radius = (settings.eye - settings.target).norm();
  for (const Eigen::Isometry3d& p : poses) {
    EXPECT_NEAR((p.translation() - settings.target).norm(), radius, 1e-12);
    // Column 2 is the viewing direction; a dot product of 1 between unit vectors means it points
    // straight at the target.
    EXPECT_NEAR(p.linear().col(2).dot((settings.target - p.translation()).normalized()), 1.0, 1e-12);
  }
  // From -orbitDegrees to +orbitDegrees about the vertical (y) axis, at constant height.
  const Eigen::Vector3d first = poses.front().translation() - settings.target;
  const Eigen::Vector3d last = poses.back().translation() - settings.target;
  EXPECT_NEAR(first.y(), last.y(), 1e-12);
  // Angle in the horizontal x-z plane. The plain difference equals the arc only while the orbit
  // does not cross the negative x axis, where atan2 jumps by 2 pi.
  const double swept = std::atan2(first.z(), first.x()) - std::atan2(last.z(), last.x());
  EXPECT_NEAR(std::abs(swept), 2.0 * settings.orbitDegrees * M_PI / 180.0, 1e-9);
}

TEST(Trajectory, ForwardReturnsAndRotateStaysInPlace) {
  scene::TrajectorySettings forward;
  forward.motion = scene::Motion::ForwardBackward;
  // An odd count gives an exact turning point: frame 20 of 0 to 40 is the farthest, and frame 40
  // is back at the eye.
  forward.frames = 41;
  const scene::Trajectory f = scene::makeTrajectory(forward);
  const Eigen::Vector3d ahead = f.front().linear().col(2);
  EXPECT_NEAR((f[20].translation() - forward.eye - forward.forwardDistance * ahead).norm(), 0.0, 1e-12);
  EXPECT_NEAR((f.back().translation() - forward.eye).norm(), 0.0, 1e-12);

  scene::TrajectorySettings rotate;
  rotate.motion = scene::Motion::Rotate;
  const scene::Trajectory r = scene::makeTrajectory(rotate);
  double widest = 0.0;
  for (const Eigen::Isometry3d& p : r) {
    EXPECT_NEAR((p.translation() - rotate.eye).norm(), 0.0, 1e-12);
    // The turn is measured from the first frame, so the sweep counts from one end and not from the
    // centre.
    widest = std::max(widest, angleBetween(p.linear(), r.front().linear()));
  }
  EXPECT_GT(widest, 0.9 * rotate.sweepDegrees * M_PI / 180.0);
}

TEST(Trajectory, JumpTeleportsAtItsFrameAndKeepsTheMotionRelativeToIt) {
  const scene::Trajectory base = scene::makeTrajectory({});
  const int k = 120;
  const Eigen::Isometry3d view = scene::defaultUnrelatedView();
  const scene::Trajectory jumped = scene::withJump(base, k, view);
  ASSERT_EQ(jumped.size(), base.size());
  for (int i = 0; i < k; ++i) EXPECT_EQ(poseDifference(jumped[i], base[i]), 0.0) << "frame " << i;
  EXPECT_NEAR(poseDifference(jumped[k], view), 0.0, 1e-12);
  EXPECT_GT((jumped[k].translation() - jumped[k - 1].translation()).norm(), 1.0);
  // Samples frames 120, 137 and so on up to 290.
  for (std::size_t i = k; i < base.size(); i += 17) {
    // Motion since the jump, seen from frame k's own camera. If it is equal in both lists, the
    // tail was moved as one rigid piece.
    const Eigen::Isometry3d before = base[k].inverse() * base[i];
    const Eigen::Isometry3d after = jumped[k].inverse() * jumped[i];
    EXPECT_NEAR(poseDifference(before, after), 0.0, 1e-9) << "frame " << i;
  }
}

TEST(Trajectory, RejectsImpossibleRequests) {
  const scene::Trajectory poses = scene::makeTrajectory({});
  const Eigen::Isometry3d view = scene::defaultUnrelatedView();
  // A jump needs a frame before it and must lie inside the list, so 1 to 299 are the valid values
  // for 300 poses.
  for (int k : {-1, 0, 300, 301}) EXPECT_THROW(scene::withJump(poses, k, view), std::invalid_argument) << k;
  scene::TrajectorySettings none;
  none.frames = 0;
  EXPECT_THROW(scene::makeTrajectory(none), std::invalid_argument);
  EXPECT_THROW(scene::parseMotion("circle"), std::invalid_argument);
  scene::TrajectorySettings single;
  // One frame leaves no interval to spread the motion over, yet it is a legal request and must
  // give one pose.
  single.frames = 1;
  for (scene::Motion m : {scene::Motion::Sideways, scene::Motion::Orbit}) {
    single.motion = m;
    EXPECT_EQ(scene::makeTrajectory(single).size(), 1u);
  }
}

}  // namespace

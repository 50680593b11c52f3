/*
 * Generates one camera-to-world pose per frame for a named motion, and can splice a sudden jump
 * into a finished sequence. makeTrajectory checks the frame count, computes the start view once
 * and hands each frame to the helper for its motion. The helpers work from the settings and the
 * frame's index or phase, never from the previous pose, so rounding errors do not build up along
 * the path.
 */
#include "tools/scene/Trajectory.h"

#include "tools/scene/Camera.h"

#include <cmath>
#include <stdexcept>

namespace scene {

Motion parseMotion(const std::string& name) {
  if (name == "sideways") return Motion::Sideways;
  if (name == "forward") return Motion::ForwardBackward;
  if (name == "rotate") return Motion::Rotate;
  if (name == "orbit") return Motion::Orbit;
  throw std::invalid_argument("unknown motion '" + name + "' (expected sideways, forward, rotate or orbit)");
}

// The names must stay the ones parseMotion accepts, so that a motion survives the round trip.
const char* motionName(Motion motion) {
  switch (motion) {
    case Motion::Sideways:
      return "sideways";
    case Motion::ForwardBackward:
      return "forward";
    case Motion::Rotate:
      return "rotate";
    case Motion::Orbit:
      return "orbit";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

namespace {

double radians(double degrees) { return degrees * M_PI / 180.0; }

Eigen::Isometry3d sideways(const TrajectorySettings& t, const Eigen::Isometry3d& start, int i) {
  // Uses the frame index, not the phase, so step stays metres per frame whatever the length. Five
  // frames at 0.003 run from -0.006 to 0.006; an even count has no frame exactly at eye.
  const double offset = (i - (t.frames - 1) * 0.5) * t.step;
  const Eigen::Vector3d eye = t.eye + start.linear().col(0) * offset;
  const Eigen::Vector3d ahead = start.linear().col(2);
  const Eigen::Vector3d towards = (t.target - eye).normalized();
  // Both directions have unit length, so lookAtWeight alone sets their shares.
  const Eigen::Vector3d direction = (1.0 - t.lookAtWeight) * ahead + t.lookAtWeight * towards;
  return lookAt(eye, eye + direction);
}

Eigen::Isometry3d forwardBackward(const TrajectorySettings& t, const Eigen::Isometry3d& start, double s) {
  // The cosine makes the speed zero at the start, the turning point and the end. With a distance
  // of 0.5, s = 0.25 gives 0.25 and s = 0.5 the full 0.5.
  const double advance = t.forwardDistance * 0.5 * (1.0 - std::cos(2.0 * M_PI * s));
  Eigen::Isometry3d pose = start;
  pose.translation() += start.linear().col(2) * advance;
  return pose;
}

// At 15 degrees, s = 0.25 gives full yaw and no pitch, while s = 0.125 gives a yaw of 10.6 and a
// pitch of 3.75. Multiplying on the right of the start rotation makes these the camera's own axes.
Eigen::Isometry3d rotationSweep(const TrajectorySettings& t, const Eigen::Isometry3d& start, double s) {
  const double yaw = radians(t.sweepDegrees) * std::sin(2.0 * M_PI * s);
  const double pitch = radians(t.sweepDegrees) * 0.25 * std::sin(4.0 * M_PI * s);
  Eigen::Isometry3d pose = start;
  // Turn about the camera's own y (heading) and x (pitch) axes.
  pose.linear() = start.linear() * (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()))
                                       .toRotationMatrix();
  return pose;
}

Eigen::Isometry3d orbit(const TrajectorySettings& t, double s) {
  // The eye itself is passed at s = 0.5; a single frame has s = 0 and so sits at -orbitDegrees.
  const double angle = radians(t.orbitDegrees) * (2.0 * s - 1.0);
  const Eigen::Vector3d arm = t.eye - t.target;
  const Eigen::Vector3d eye = t.target + Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitY()) * arm;
  return lookAt(eye, t.target);
}

}  // namespace

Trajectory makeTrajectory(const TrajectorySettings& t) {
  if (t.frames < 1) throw std::invalid_argument("makeTrajectory: at least one frame is needed");
  const Eigen::Isometry3d start = lookAt(t.eye, t.target);
  Trajectory poses;
  poses.reserve(t.frames);
  for (int i = 0; i < t.frames; ++i) {
    // Dividing by frames - 1 lets the last frame reach 1 exactly; a single frame would divide by
    // zero.
    const double s = t.frames > 1 ? static_cast<double>(i) / (t.frames - 1) : 0.0;
    switch (t.motion) {
      case Motion::Sideways:
        poses.push_back(sideways(t, start, i));
        break;
      case Motion::ForwardBackward:
        poses.push_back(forwardBackward(t, start, s));
        break;
      case Motion::Rotate:
        poses.push_back(rotationSweep(t, start, s));
        break;
      case Motion::Orbit:
        poses.push_back(orbit(t, s));
        break;
    }
  }
  return poses;
}

Trajectory withJump(const Trajectory& poses, int jumpAt, const Eigen::Isometry3d& jumpView) {
  if (jumpAt <= 0 || jumpAt >= static_cast<int>(poses.size()))
    throw std::invalid_argument("withJump: the jump frame must lie inside the sequence, after its first frame");
  Trajectory out = poses;
  // One fixed transform on the left of all later poses leaves the motion between any two of them
  // unchanged, and frame jumpAt itself lands on jumpView up to rounding.
  const Eigen::Isometry3d toJump = jumpView * poses[jumpAt].inverse();
  for (std::size_t i = jumpAt; i < poses.size(); ++i) out[i] = toJump * poses[i];
  return out;
}

}  // namespace scene

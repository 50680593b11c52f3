// Camera trajectories for synthetic sequences: lists of camera-to-world poses,
// one per frame, fully determined by their parameters.
//
// Every motion is built around the start view lookAt(eye, target); the
// defaults are the origin and the default scene's centre. Frame i of N uses the
// phase s = i / (N - 1) in [0, 1] (s = 0 for a single frame).
#pragma once

#include <Eigen/Geometry>

#include <string>
#include <vector>

namespace scene {

using Trajectory = std::vector<Eigen::Isometry3d, Eigen::aligned_allocator<Eigen::Isometry3d>>;

enum class Motion { Sideways, ForwardBackward, Rotate, Orbit };

// "sideways", "forward", "rotate", "orbit"; parseMotion throws
// std::invalid_argument for other names.
Motion parseMotion(const std::string& name);
const char* motionName(Motion motion);

struct TrajectorySettings {
  Motion motion = Motion::Sideways;
  int frames = 300;
  Eigen::Vector3d eye = Eigen::Vector3d::Zero();
  Eigen::Vector3d target{0.0, 0.3, 3.5};  // the default scene's centre
  // Sideways: metres per frame along the camera's x axis; the path is centred
  // on eye, so it runs from eye - (N-1)/2 step to eye + (N-1)/2 step along x.
  double step = 0.003;
  // Sideways: how much the camera turns towards the target, from 0 (looks
  // along the initial viewing direction) to 1 (looks straight at it).
  double lookAtWeight = 0.3;
  // Forward: largest advance towards the target, metres (reached at s = 0.5,
  // back at the start at s = 1).
  double forwardDistance = 0.5;
  // Rotate: the camera stays at eye and its heading swings by up to this many
  // degrees to each side (one full sine period over the sequence), with a
  // quarter of that in pitch (two periods).
  double sweepDegrees = 15.0;
  // Orbit: the camera travels on a horizontal circle about the target, from
  // -orbitDegrees to +orbitDegrees, always looking at the target.
  double orbitDegrees = 20.0;
};

// Throws std::invalid_argument for fewer than one frame.
Trajectory makeTrajectory(const TrajectorySettings& settings);

// Teleport for tracking-loss tests: frames before jumpAt stay as they are;
// frame jumpAt and later ones carry on the same motion relative to frame
// jumpAt, but starting from jumpView instead (pose_i = jumpView *
// pose_jumpAt^-1 * pose_i). Throws std::invalid_argument unless
// 0 < jumpAt < number of poses.
Trajectory withJump(const Trajectory& poses, int jumpAt, const Eigen::Isometry3d& jumpView);

}  // namespace scene

// A rendered camera sequence that leaves its start and comes back to it, for
// the loop-closure and re-localisation tests.
#pragma once

#include <cmath>

#include "RenderedSequence.h"

namespace kestor_test {

constexpr int kLoopWidth = 320;
constexpr int kLoopHeight = 240;
constexpr int kLoopFrames = 720;
constexpr double kLoopLaps = 2.0;
constexpr double kLoopRadius = 0.7;

// Two laps of a circle of 0.7 m radius about the start view, always looking
// at the scene's centre: the second lap passes the keyframes of the first
// again.
inline scene::Trajectory loopTrajectory() {
  const Eigen::Vector3d target(0.0, 0.3, 3.5);
  const Eigen::Vector3d centre(0.0, 0.0, 0.3);
  scene::Trajectory poses;
  for (int i = 0; i < kLoopFrames; ++i) {
    const double angle = -M_PI / 2 + kLoopLaps * 2 * M_PI * i / (kLoopFrames - 1);
    const Eigen::Vector3d eye = centre + kLoopRadius * Eigen::Vector3d(std::cos(angle), 0.0, std::sin(angle));
    poses.push_back(scene::lookAt(eye, target));
  }
  return poses;
}

// The loop rendered once per test program at 320 x 240, grey or RGB.
inline const RenderedSequence& loopSequence(scene::PixelFormat format = scene::PixelFormat::Grey) {
  static const RenderedSequence grey =
      renderSequence(loopTrajectory(), kLoopWidth, kLoopHeight, scene::PixelFormat::Grey);
  if (format == scene::PixelFormat::Grey) return grey;
  static const RenderedSequence colour = renderSequence(loopTrajectory(), kLoopWidth, kLoopHeight, format);
  return colour;
}

}  // namespace kestor_test

// Camera sequences of the default scene rendered in memory, with their true
// camera-to-world poses, for the engine and plug-in tests.
#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "tools/scene/Trajectory.h"

namespace kestor_test {

struct RenderedSequence {
  scene::PinholeCamera camera;
  std::vector<cv::Mat> frames;  // RGB bytes, or grey for a grey sequence
  scene::Trajectory truth;      // camera-to-world per frame
};

// Renders every pose of the trajectory with the default scene's camera for
// the size (supersample 1: the textures hold no detail finer than a few
// pixels, so the images are smooth without it).
inline RenderedSequence renderSequence(const scene::Trajectory& poses, int width, int height,
                                       scene::PixelFormat format = scene::PixelFormat::Rgb,
                                       std::uint32_t sceneSeed = 1) {
  const scene::Scene world = scene::defaultScene(sceneSeed);
  RenderedSequence sequence;
  sequence.camera = scene::PinholeCamera::forSize(width, height);
  scene::RenderSettings settings;
  settings.format = format;
  settings.supersample = 1;
  sequence.truth = poses;
  sequence.frames.reserve(poses.size());
  for (const Eigen::Isometry3d& pose : poses)
    sequence.frames.push_back(scene::render(world, sequence.camera, pose, settings).image);
  return sequence;
}

// The grey frames of an RGB sequence, for the engine's intensity input beside
// the colour frames it records.
inline RenderedSequence greyOf(const RenderedSequence& colour) {
  RenderedSequence grey;
  grey.camera = colour.camera;
  grey.truth = colour.truth;
  grey.frames.reserve(colour.frames.size());
  for (const cv::Mat& frame : colour.frames) {
    cv::Mat g;
    cv::cvtColor(frame, g, cv::COLOR_RGB2GRAY);
    grey.frames.push_back(g);
  }
  return grey;
}

inline scene::Trajectory sidewaysSweep(int frames, double step = 0.003) {
  scene::TrajectorySettings settings;
  settings.motion = scene::Motion::Sideways;
  settings.frames = frames;
  settings.step = step;
  return scene::makeTrajectory(settings);
}

}  // namespace kestor_test

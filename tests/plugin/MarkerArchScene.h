// The default scene with a photo hanging in it as the image marker, seen by a
// camera that moves on an arch in front of it.
//
// At 640 x 480 the marker (0.8 m at about 2.6 m) spans some 150 pixels, which
// the marker search finds on most frames.
#pragma once

#include <cmath>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "tools/scene/Camera.h"
#include "tools/scene/Scene.h"
#include "support/RenderedSequence.h"
#include "vision/MarkerTrackingSupport.h"

namespace kestor_test {

// Where the marker hangs: its centre (the origin of marker space) and its
// orientation, facing the camera's start position, turned a little about y.
inline const Eigen::Vector3d kMarkerCentre(0.0, 0.2, 2.6);
constexpr double kMarkerSide = 0.8;  // metres along the picture's longer side: one marker unit

// Marker space (scaled to metres) to world.
inline Eigen::Isometry3d markerToWorld() {
  Eigen::Isometry3d pose = scene::lookAt(Eigen::Vector3d::Zero(), kMarkerCentre);
  pose.linear() = pose.linear() * Eigen::AngleAxisd(marker_test::radians(15), Eigen::Vector3d::UnitY());
  pose.translation() = kMarkerCentre;
  return pose;
}

// Camera centres on an arch in front of the marker: from the left up over
// the top to the right, always looking at the marker centre. The centres do
// not lie on a line, so the similarity fitted to them is determined in every
// direction (a straight sweep leaves its rotation about the line open).
inline scene::Trajectory archTrajectory(int frames, double halfWidth, double height) {
  scene::Trajectory poses;
  for (int i = 0; i < frames; ++i) {
    const double a = M_PI * i / (frames - 1);  // 0 .. pi
    const Eigen::Vector3d eye(-halfWidth * std::cos(a), -height * std::sin(a), 0.0);
    poses.push_back(scene::lookAt(eye, kMarkerCentre));
  }
  return poses;
}

inline scene::Scene markerScene(const cv::Mat& picture) {
  scene::Scene world = scene::defaultScene(1);
  world.addImage(picture, markerToWorld(), kMarkerSide);
  return world;
}

// The arch rendered in colour.
inline RenderedSequence renderMarkerSequence(const cv::Mat& picture, int width, int height, int frames,
                                             double halfWidth = 0.4, double archHeight = 0.3) {
  const scene::Scene world = markerScene(picture);
  RenderedSequence sequence;
  sequence.camera = scene::PinholeCamera::forSize(width, height);
  sequence.truth = archTrajectory(frames, halfWidth, archHeight);
  scene::RenderSettings settings;
  settings.format = scene::PixelFormat::Rgb;
  settings.supersample = 1;
  for (const Eigen::Isometry3d& pose : sequence.truth)
    sequence.frames.push_back(scene::render(world, sequence.camera, pose, settings).image);
  return sequence;
}

}  // namespace kestor_test

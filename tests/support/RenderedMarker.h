// A rendered frame of a planar picture marker under a known pose, for the
// marker tracker, plug-in and host tests.
#pragma once

#include <memory>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "tools/scene/Camera.h"
#include "tools/scene/Renderer.h"
#include "tools/scene/Scene.h"
#include "tools/scene/Texture.h"

namespace kestor_test {

// A frame of a camera at the origin: the picture (longer side 1 marker unit)
// under the marker pose, in front of a textured wall.
inline cv::Mat renderMarker(const cv::Mat& picture, const Eigen::Isometry3d& markerToCamera,
                            const scene::PinholeCamera& camera,
                            scene::PixelFormat format = scene::PixelFormat::Rgb) {
  scene::Scene s;
  s.addImage(picture, markerToCamera, 1.0);
  scene::NoiseTextureParams wall;
  wall.seed = 11;
  wall.wavelength = 1.5;
  Eigen::Isometry3d wallPose = Eigen::Isometry3d::Identity();
  wallPose.translation() = Eigen::Vector3d(0, 0, markerToCamera.translation().z() + 1.5);
  s.addPlane(wallPose, std::make_shared<scene::NoiseTexture>(wall));
  scene::RenderSettings settings;
  settings.format = format;
  settings.supersample = 2;
  return scene::render(s, camera, Eigen::Isometry3d::Identity(), settings).image;
}

}  // namespace kestor_test

/*
 * Builds the textures, poses and scenes shared by the renderer tests, with frontalPlane combining
 * the other helpers into a complete scene.
 */
#include "tools/scene/SceneTestSupport.h"

#include <cmath>

namespace scene_test {

std::shared_ptr<const scene::Texture> noiseTexture(std::uint32_t seed, double wavelength) {
  scene::NoiseTextureParams p;
  p.seed = seed;
  p.wavelength = wavelength;
  return std::make_shared<scene::NoiseTexture>(p);
}

Eigen::Isometry3d planePose(const Eigen::Vector3d& origin, const Eigen::Matrix3d& rotation) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  // Copied in unchecked, so rotation must be orthonormal: Isometry3d::inverse() transposes this
  // part.
  pose.linear() = rotation;
  pose.translation() = origin;
  return pose;
}

scene::Scene frontalPlane(double distance, std::uint32_t seed) {
  scene::Scene s;
  s.addPlane(planePose({0, 0, distance}, Eigen::Matrix3d::Identity()), noiseTexture(seed));
  return s;
}

double radians(double degrees) { return degrees * M_PI / 180.0; }

}  // namespace scene_test

// Small helpers shared by the scene renderer tests.
#pragma once

#include "tools/scene/Scene.h"
#include "tools/scene/Texture.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <memory>
#include <string>

namespace scene_test {

// A fresh, empty folder named after the test, removed again when the object goes.
class TemporaryFolder : public kestor_test::TempFolder {
 public:
  explicit TemporaryFolder(const std::string& name) : TempFolder("kestor_scene_" + name) {}
};

std::shared_ptr<const scene::Texture> noiseTexture(std::uint32_t seed, double wavelength = 0.5);

// Pose of the plane z = 0 after rotating it by rotation and moving it to origin.
Eigen::Isometry3d planePose(const Eigen::Vector3d& origin, const Eigen::Matrix3d& rotation);

// A single textured plane z = distance in front of a camera at the origin.
scene::Scene frontalPlane(double distance, std::uint32_t seed = 3);

double radians(double degrees);

}  // namespace scene_test

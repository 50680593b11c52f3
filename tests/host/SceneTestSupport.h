// Small helpers shared by the scene renderer tests.
#pragma once

#include "host/scene/Scene.h"
#include "host/scene/Texture.h"

#include <filesystem>
#include <memory>
#include <string>

namespace scene_test {

// A fresh, empty folder below the system's temporary folder, removed again
// when the object goes.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& name);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::shared_ptr<const scene::Texture> noiseTexture(std::uint32_t seed, double wavelength = 0.5);

// Pose of the plane z = 0 after rotating it by rotation and moving it to origin.
Eigen::Isometry3d planePose(const Eigen::Vector3d& origin, const Eigen::Matrix3d& rotation);

// A single textured plane z = distance in front of a camera at the origin.
scene::Scene frontalPlane(double distance, std::uint32_t seed = 3);

double radians(double degrees);

}  // namespace scene_test

// Small helpers shared by the frame tests: camera matrices and synthetic images.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <Eigen/Core>

namespace velan {
namespace testing_support {

inline Eigen::Matrix3f cameraMatrix(float fx, float fy, float cx, float cy) {
  Eigen::Matrix3f K;
  K << fx, 0, cx, 0, fy, cy, 0, 0, 1;
  return K;
}

// A camera with the principal point at the image centre.
inline Eigen::Matrix3f centredCamera(int width, int height, float focal = 500.0f) {
  return cameraMatrix(focal, focal, width / 2.0f - 0.5f, height / 2.0f - 0.5f);
}

// Uniform random grey bytes from a fixed seed.
inline std::vector<unsigned char> randomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<unsigned char> bytes(count);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(rng));
  return bytes;
}

}  // namespace testing_support
}  // namespace velan

#include "tools/scene/DefaultScene.h"

#include "tools/scene/Camera.h"
#include "tools/scene/GradientNoise.h"

#include <cmath>

namespace scene {

namespace {

// Plane through origin with texture axes u and v (orthonormal); normal u x v.
Eigen::Isometry3d planeFrame(const Eigen::Vector3d& origin, const Eigen::Vector3d& u, const Eigen::Vector3d& v) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear().col(0) = u;
  pose.linear().col(1) = v;
  pose.linear().col(2) = u.cross(v);
  pose.translation() = origin;
  return pose;
}

Eigen::Isometry3d boxFrame(const Eigen::Vector3d& centre, const Eigen::AngleAxisd& rotation) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = rotation.toRotationMatrix();
  pose.translation() = centre;
  return pose;
}

double degrees(double d) { return d * M_PI / 180.0; }

struct Look {
  float mean;
  float redExcess;
  float blueExcess;
  double wavelength;
};

std::shared_ptr<const Texture> noise(std::uint32_t sceneSeed, std::uint32_t surfaceIndex, const Look& look) {
  NoiseTextureParams p;
  p.seed = hash32(sceneSeed * 0x2545f491u + surfaceIndex);
  p.mean = look.mean;
  p.redExcess = look.redExcess;
  p.blueExcess = look.blueExcess;
  p.wavelength = look.wavelength;
  return std::make_shared<NoiseTexture>(p);
}

}  // namespace

Scene defaultScene(std::uint32_t seed) {
  const Eigen::Vector3d X = Eigen::Vector3d::UnitX(), Y = Eigen::Vector3d::UnitY(), Z = Eigen::Vector3d::UnitZ();
  // Room surfaces use a 1 m coarsest wavelength: at 6 m a pixel of the
  // 1/16-size pyramid level spans only about a fifth of it.
  Scene s;
  std::uint32_t n = 0;
  s.addPlane(planeFrame({0, 0, 6}, X, Y), noise(seed, n++, {0.55f, 0.05f, -0.03f, 1.0}));    // back wall
  s.addPlane(planeFrame({0, 1.2, 0}, X, Z), noise(seed, n++, {0.45f, 0.08f, -0.08f, 1.0}));  // floor
  s.addPlane(planeFrame({0, -3, 0}, X, Z), noise(seed, n++, {0.6f, 0.0f, 0.0f, 1.0}));       // ceiling
  s.addPlane(planeFrame({-4, 0, 0}, Z, Y), noise(seed, n++, {0.5f, -0.04f, 0.05f, 1.0}));    // left wall
  s.addPlane(planeFrame({4, 0, 0}, Z, Y), noise(seed, n++, {0.5f, 0.03f, 0.06f, 1.0}));      // right wall
  s.addPlane(planeFrame({0, 0, -3}, X, Y), noise(seed, n++, {0.52f, 0.0f, 0.03f, 1.0}));     // front wall

  // Boxes: coarsest wavelength 0.5 m, fine enough detail for 1.5 m viewing.
  s.addBox(boxFrame({-1.0, 0.6, 3.2}, Eigen::AngleAxisd(degrees(25), Y)), {0.45, 0.6, 0.45},
           noise(seed, n++, {0.35f, -0.05f, 0.1f, 0.5}));
  s.addBox(boxFrame({0.95, 0.85, 2.1}, Eigen::AngleAxisd(degrees(-20), Y)), {0.3, 0.35, 0.3},
           noise(seed, n++, {0.65f, 0.1f, 0.02f, 0.5}));
  s.addBox(boxFrame({0.3, -0.6, 4.6}, Eigen::AngleAxisd(degrees(30), Eigen::Vector3d(1, 1, 0.3).normalized())),
           {0.5, 0.4, 0.3}, noise(seed, n++, {0.42f, -0.06f, -0.05f, 0.5}));
  s.addBox(boxFrame({-0.2, 0.95, 1.85}, Eigen::AngleAxisd(degrees(40), Y)), {0.25, 0.25, 0.25},
           noise(seed, n++, {0.58f, 0.04f, 0.08f, 0.5}));
  return s;
}

Eigen::Vector3d defaultSceneCentre() { return {0.0, 0.3, 3.5}; }

Eigen::Isometry3d defaultUnrelatedView() { return lookAt({2.2, 0.0, 1.0}, {4.0, 0.4, 2.6}); }

}  // namespace scene

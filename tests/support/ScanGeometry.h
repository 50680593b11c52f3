// What the scan tests share: a camera path whose centres fix a similarity fit,
// the fit applied to a point, the closest point of a triangle and the median
// of a list of distances.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Trajectory.h"

namespace kestor_test {

// Half a circle of 0.7 m radius about the default start view, looking at the
// scene's centre: the keyframe centres span a plane, so one similarity fit of
// them to the true centres fixes the map's scale, rotation and translation.
inline scene::Trajectory halfCircle(int frames) {
  const Eigen::Vector3d target = scene::defaultSceneCentre();
  scene::Trajectory poses;
  for (int i = 0; i < frames; ++i) {
    const double angle = -M_PI / 2 + M_PI * i / (frames - 1);
    const Eigen::Vector3d eye(0.7 * std::cos(angle), 0.0, 0.3 + 0.7 * std::sin(angle));
    poses.push_back(scene::lookAt(eye, target));
  }
  return poses;
}

// p mapped by a 4 x 4 similarity s * R | t.
inline Eigen::Vector3d transformed(const Eigen::Matrix4d& similarity, const Eigen::Vector3d& p) {
  return similarity.topLeftCorner<3, 3>() * p + similarity.topRightCorner<3, 1>();
}

// Closest point of triangle abc to p (by the regions of the triangle's
// barycentric coordinates).
inline Eigen::Vector3d closestOnTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                                         const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  const Eigen::Vector3d ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Eigen::Vector3d bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const Eigen::Vector3d cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double denominator = 1 / (va + vb + vc);
  return a + ab * (vb * denominator) + ac * (vc * denominator);
}

// The median (the upper one of an even count); NaN for no value.
inline double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace kestor_test

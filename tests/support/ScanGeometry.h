// What the scan tests share: a camera path whose centres fix a similarity fit,
// the fit applied to a point, and the median of a list of distances.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "host/scene/Camera.h"
#include "host/scene/DefaultScene.h"
#include "host/scene/Trajectory.h"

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

// The median (the upper one of an even count); NaN for no value.
inline double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace kestor_test

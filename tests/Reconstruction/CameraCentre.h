// The centre of a reconstruction camera, for tests that compare build cameras
// with keyframe poses or true camera positions.
#pragma once

#include <Eigen/Core>

#include "Reconstruction/src/CameraModel.h"

namespace kestor_test {

// The centre of a camera from its world-to-camera pose: -R^T t.
inline Eigen::Vector3d centreOf(const CameraModel& camera) {
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  for (int r = 0; r < 3; ++r) {
    t[r] = camera.translation[r];
    for (int c = 0; c < 3; ++c) R(r, c) = camera.rotation[r][c];
  }
  return -R.transpose() * t;
}

}  // namespace kestor_test

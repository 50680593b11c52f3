// The last keyframe's pose as the exports report it, and the frame it was
// made from.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Geometry>

#include "EngineSequenceRun.h"

namespace kestor_test {

// A camera-to-odometry similarity: x_odometry = scale R x_camera + t (the
// record's quaternion is not normalised: its norm is the scale).
struct KeyframePose {
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  double scale = 1.0;

  Eigen::Vector3d toCamera(const Eigen::Vector3d& odometry) const {
    return rotation.conjugate() * (odometry - translation) / scale;
  }
};

inline KeyframePose lastKeyframePose() {
  PoseRecord r{};
  KESTOR_EXPORT_FN(native_getLasKFPose)(r.data());
  const Eigen::Quaterniond q(r[kestor::kPoseQw], r[kestor::kPoseQx], r[kestor::kPoseQy], r[kestor::kPoseQz]);
  KeyframePose pose;
  pose.scale = q.norm();
  pose.rotation = q.normalized();
  pose.translation = Eigen::Vector3d(r[kestor::kPoseX], r[kestor::kPoseY], r[kestor::kPoseZ]);
  return pose;
}

// The tracked frame whose reported centre is nearest the keyframe's, or -1
// when none is within `tolerance` of it (without SLAM a keyframe keeps the
// pose its frame was tracked with; the pose graph moves it a little).
inline long frameOfKeyframe(const std::vector<FrameOutcome>& outcomes, const KeyframePose& keyframe,
                            double tolerance = 1e-5) {
  long frame = -1;
  double nearest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i].tracked || !outcomes[i].poseWritten) continue;
    const PoseRecord& p = outcomes[i].pose;
    const double gap =
        (Eigen::Vector3d(p[kestor::kPoseX], p[kestor::kPoseY], p[kestor::kPoseZ]) - keyframe.translation).norm();
    if (gap < nearest) nearest = gap, frame = static_cast<long>(i);
  }
  return nearest <= tolerance ? frame : -1;
}

// The last keyframe's points (odometry space) as native_getDepthMapInVectors copies them.
inline std::vector<Eigen::Vector3d> lastKeyframePoints() {
  const int count = KESTOR_EXPORT_FN(native_getPointCloudSize)();
  std::vector<float> xyz(3 * static_cast<std::size_t>(std::max(count, 0)));
  std::vector<unsigned char> colours(xyz.size());
  KESTOR_EXPORT_FN(native_getDepthMapInVectors)(xyz.data(), colours.data());
  std::vector<Eigen::Vector3d> points;
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) points.emplace_back(xyz[i], xyz[i + 1], xyz[i + 2]);
  return points;
}

}  // namespace kestor_test

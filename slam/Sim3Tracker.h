// Keyframe-to-keyframe Sim(3) direct tracker of the constraint search.
//
// Stand-in: this build carries only the tracker's construction, so that the
// engine can own one when SLAM is on. The constraint search of this build
// measures no keyframe-to-keyframe constraints and never calls it; the
// alignment itself comes with the loop-closure work behind this interface.
#pragma once

#include <Eigen/Core>

namespace velan {

class Sim3Tracker {
 public:
  Sim3Tracker(int width, int height, const Eigen::Matrix3f& K) : width(width), height(height), K(K) {}

  int width;
  int height;
  Eigen::Matrix3f K;
};

}  // namespace velan

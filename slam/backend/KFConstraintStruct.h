// One Sim(3) constraint between two keyframes, as the constraint search
// measures it and the keyframe graph turns it into a pose-graph edge.
#pragma once

#include <Eigen/Core>

#include "sophus/sim3.hpp"

namespace g2o {
class RobustKernel;
}

namespace velan {

class EdgeSim3;
class Frame;

struct KFConstraintStruct {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  KFConstraintStruct() = default;
  KFConstraintStruct(const KFConstraintStruct&) = delete;
  KFConstraintStruct& operator=(const KFConstraintStruct&) = delete;
  // Destroys the edge (which owns the robust kernel attached to it), or the
  // kernel alone when no edge was made. A record whose edge the pose graph
  // owns must have its edge pointer cleared first (the keyframe graph does).
  ~KFConstraintStruct();

  Frame* firstKeyframe = nullptr;
  Frame* secondKeyframe = nullptr;
  // Second keyframe's camera frame to the first's (expected first^-1 * second
  // of the camera-to-world poses); the edge's measurement.
  Sophus::Sim3Group<double> relativePose;
  Eigen::Matrix<double, 7, 7> information = Eigen::Matrix<double, 7, 7>::Zero();
  g2o::RobustKernel* robustKernel = nullptr;
  EdgeSim3* edge = nullptr;

  float usage = 0;
  float meanDepthResidual = 0;
  float meanPhotometricResidual = 0;
  float meanResidual = 0;
  float forwardBackwardConsistency = 0;
  // Position in the graph's constraint list; -1 until inserted.
  int listIndex = -1;
};

}  // namespace velan

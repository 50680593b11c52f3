// The engine's publishing interface.
//
// The engine hands keyframes, the keyframe graph, tracked frames,
// trajectories and debug vectors to an output wrapper. The base does nothing
// with any of them; VelOutput3DWrapper turns a keyframe into a point cloud.
// Nothing in this system calls the trajectory and debug-vector publishers.
#pragma once

#include <Eigen/Core>
#include <string>
#include <vector>

namespace velan {

class Frame;
class KeyFrameGraph;

class Output3DWrapper {
 public:
  virtual ~Output3DWrapper() = default;

  virtual void publishKeyframeGraph([[maybe_unused]] KeyFrameGraph* graph) {}
  virtual void publishKeyframe([[maybe_unused]] Frame* keyframe) {}
  virtual void publishTrackedFrame([[maybe_unused]] Frame* frame) {}
  virtual void publishTrajectory([[maybe_unused]] std::vector<Eigen::Matrix<float, 3, 1>> trajectory,
                                 [[maybe_unused]] std::string identifier) {}
  virtual void publishTrajectoryIncrement([[maybe_unused]] Eigen::Matrix<float, 3, 1> point,
                                          [[maybe_unused]] std::string identifier) {}
  virtual void publishDebugInfo([[maybe_unused]] Eigen::Matrix<float, 20, 1> data) {}
};

}  // namespace velan

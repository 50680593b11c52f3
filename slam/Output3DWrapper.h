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

  virtual void publishKeyframeGraph(KeyFrameGraph* graph) {}
  virtual void publishKeyframe(Frame* keyframe) {}
  virtual void publishTrackedFrame(Frame* frame) {}
  virtual void publishTrajectory(std::vector<Eigen::Matrix<float, 3, 1>> trajectory,
                                 std::string identifier) {}
  virtual void publishTrajectoryIncrement(Eigen::Matrix<float, 3, 1> point,
                                          std::string identifier) {}
  virtual void publishDebugInfo(Eigen::Matrix<float, 20, 1> data) {}
};

}  // namespace velan

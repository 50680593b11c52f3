// Where a frame is: its similarity relative to the frame it was tracked on,
// the camera-to-world pose derived from that parent chain (cached per
// generation) and, for keyframes in the pose graph, the pending result of the
// graph optimisation.
//
// Once the keyframe graph has registered a record (ownedByGraph) it outlives
// its frame, so the trajectory of every frame stays available.
//
// Thread safety: several threads may ask for poses at once. Each record guards
// its cache, its optimised pose and its pending result with its own mutex, and
// the process-wide generation counter is atomic; a query never holds two
// record locks at once (it reads the parent link under its own lock, releases
// it, asks the parent, then stores the result), so chains cannot deadlock. A
// result computed while the generation changed is returned but not cached.
#pragma once

#include <atomic>
#include <mutex>

#include <Eigen/Core>

#include "sophus/sim3.hpp"

namespace velan {

class Frame;
class VertexSim3;

// Number of live pose records.
extern std::atomic<int> privateFramePoseStructAllocCount;

class FramePoseStruct {
 public:
  using Sim3 = Sophus::Sim3Group<double>;

  explicit FramePoseStruct(Frame* frame);
  // As above with the rotation of toParent, camToWorld and pendingCamToWorld
  // set to R (how the host's orientation prior seeds a frame).
  FramePoseStruct(Frame* frame, const Eigen::Matrix3d& R);
  virtual ~FramePoseStruct();

  FramePoseStruct(const FramePoseStruct&) = delete;
  FramePoseStruct& operator=(const FramePoseStruct&) = delete;

  // Camera-to-world pose: the optimised pose, the cached one of the current
  // generation, the own pose of a record without parent, or parent pose *
  // toParent (cached).
  Sim3 getCamToWorld(int recursionDepth = 0);

  // Forgets the cached pose; needed after changing parentPose or toParent.
  void invalidateCache();

  // Sets the parent link and the pose relative to it, and forgets the cache.
  void setParent(FramePoseStruct* parent, const Sim3& toParentPose);

  // Stores a pose-graph result; ignored unless inPoseGraph.
  void setPoseGraphOptResult(const Sim3& camToWorld);

  // Makes the pending result the pose for good and invalidates every cached
  // pose of every record. Nothing happens without a pending result.
  void applyPoseGraphOptResult();

  // Record of the frame this one was tracked on; null for the first frame.
  FramePoseStruct* parentPose = nullptr;
  Sim3 toParent;
  int frameId;
  Frame* frame;
  // The keyframe graph holds this record; the frame's destructor leaves it alive.
  bool ownedByGraph = false;
  // The pose comes from the pose graph and no longer follows the parent.
  std::atomic<bool> poseOptimized{false};
  // The frame is a keyframe in the pose graph: only then are results accepted.
  std::atomic<bool> inPoseGraph{false};
  VertexSim3* vertex = nullptr;

  // Generation for which camToWorld is valid; -1: not cached.
  int cacheGeneration = -1;
  // Camera-to-world pose: cached, or the optimised pose.
  Sim3 camToWorld;
  Sim3 pendingCamToWorld;
  bool hasPendingResult = false;

  // Current cache generation of all records.
  static std::atomic<int> cacheValidCounter;

 private:
  // Guards parentPose, toParent, cacheGeneration, camToWorld,
  // pendingCamToWorld and hasPendingResult within the methods above.
  std::mutex poseLock;
  // Bumped by every change of the parent link or cache invalidation, so that a
  // query that raced with one does not cache a pose from the old link.
  unsigned linkVersion = 0;
};

}  // namespace velan

/*
 * Resolves a camera-to-world pose by climbing the parent links recursively and multiplying the
 * relative poses on the way back. A cached pose counts only while its generation equals the shared
 * counter, so one increment outdates the caches of all records without visiting them. Graph
 * results arrive in two steps, and queries keep the old pose until the pending one is applied.
 */
#include "slam/frames/FramePoseStruct.h"

#include "slam/frames/Frame.h"

namespace velan {

std::atomic<int> privateFramePoseStructAllocCount{0};
std::atomic<int> FramePoseStruct::cacheValidCounter{0};

FramePoseStruct::FramePoseStruct(Frame* frame) : frameId(frame->id()), frame(frame) {
  ++privateFramePoseStructAllocCount;
}

FramePoseStruct::FramePoseStruct(Frame* frame, const Eigen::Matrix3d& R) : FramePoseStruct(frame) {
  toParent.setRotationMatrix(R);
  camToWorld.setRotationMatrix(R);
  pendingCamToWorld.setRotationMatrix(R);
}

FramePoseStruct::~FramePoseStruct() { --privateFramePoseStructAllocCount; }

FramePoseStruct::Sim3 FramePoseStruct::getCamToWorld(int recursionDepth) {
  FramePoseStruct* parent;
  Sim3 relative;
  int generation;
  unsigned version;
  {
    std::lock_guard<std::mutex> lock(poseLock);
    if (poseOptimized.load()) return camToWorld;
    generation = cacheValidCounter.load();
    if (cacheGeneration == generation) return camToWorld;
    if (parentPose == nullptr) return camToWorld;
    parent = parentPose;
    relative = toParent;
    version = linkVersion;
  }
  // For a chain A, B, C with root A, C resolves to A.camToWorld * B.toParent * C.toParent.
  const Sim3 pose = parent->getCamToWorld(recursionDepth + 1) * relative;
  std::lock_guard<std::mutex> lock(poseLock);
  // Cache only what is still current: the generation must not have moved on,
  // the link must be unchanged and the pose must not have been optimised
  // meanwhile.
  if (!poseOptimized.load() && cacheValidCounter.load() == generation && linkVersion == version) {
    camToWorld = pose;
    cacheGeneration = generation;
  }
  return pose;
}

void FramePoseStruct::invalidateCache() {
  std::lock_guard<std::mutex> lock(poseLock);
  // The counter starts at 0 and counts up, so -1 matches no generation.
  cacheGeneration = -1;
  ++linkVersion;
}

void FramePoseStruct::setParent(FramePoseStruct* parent, const Sim3& toParentPose) {
  std::lock_guard<std::mutex> lock(poseLock);
  parentPose = parent;
  toParent = toParentPose;
  cacheGeneration = -1;
  ++linkVersion;
}

void FramePoseStruct::setPoseGraphOptResult(const Sim3& result) {
  if (!inPoseGraph.load()) return;
  std::lock_guard<std::mutex> lock(poseLock);
  pendingCamToWorld = result;
  hasPendingResult = true;
}

void FramePoseStruct::applyPoseGraphOptResult() {
  {
    std::lock_guard<std::mutex> lock(poseLock);
    if (!hasPendingResult) return;
    camToWorld = pendingCamToWorld;
    poseOptimized.store(true);
    hasPendingResult = false;
  }
  // Comes after the new pose is stored: raised earlier, a child could cache a pose built from the
  // old one under the new generation.
  ++cacheValidCounter;
}

}  // namespace velan

// A keyframe turned into sparse 3-D point clouds, one per pyramid level, for
// the direct trackers. A level is built the first time a tracker asks for it.
//
// Binding a keyframe (importFrame) holds a shared lock on its data until
// invalidate(), so its image and depth buffers stay in memory. The per-level
// arrays are allocated on first use and reused for later keyframes of the same
// image size.
//
// Every operation takes referenceMutex. Trackers read the arrays and counts of
// a level directly after makePointCloud(level); their caller must not import
// another keyframe meanwhile.
#pragma once

#include <mutex>
#include <shared_mutex>

#include <Eigen/Core>

#include "slam/frames/FrameUseLock.h"
#include "slam/frames/PyramidLevels.h"

namespace velan {

class Frame;

class TrackingReference {
 public:
  TrackingReference();
  ~TrackingReference();

  TrackingReference(const TrackingReference&) = delete;
  TrackingReference& operator=(const TrackingReference&) = delete;

  // Binds the keyframe and forgets every built level. The arrays are freed
  // first when the keyframe's level-0 pixel count differs from theirs.
  void importFrame(Frame* keyframe);

  // Builds the level's cloud unless it is built already (count 0 means not
  // built, so a keyframe without usable depth is tried again each call).
  // Points are visited column by column (x outer), skipping a one-pixel
  // border; a pixel with positive variance and non-zero inverse depth d gives
  // ((x fxInv + cxInv) / d, (y fyInv + cyInv) / d, 1 / d).
  void makePointCloud(int level);

  // Unbinds the keyframe and releases its lock; arrays and counts stay.
  void invalidate();

  // Frees the arrays of every level.
  void releaseAll();

  // Forgets every built level; arrays stay.
  void clearAll();

  Frame* keyframe = nullptr;
  std::shared_lock<FrameUseLock> keyframeUseLock;
  int keyframeId = -1;

  // Parallel per-level arrays: entry i of each describes the same point.
  Eigen::Vector3f* pointPositions[PYRAMID_LEVELS];          // keyframe-camera coordinates
  Eigen::Vector2f* pointGradients[PYRAMID_LEVELS];          // image gradient (x, y) at the pixel
  Eigen::Vector2f* pointColourAndVariance[PYRAMID_LEVELS];  // intensity, inverse-depth variance
  int* pointPixelIndex[PYRAMID_LEVELS];                     // x + y * width of the level
  int pointCount[PYRAMID_LEVELS];
  int allocatedPixelCount = 0;

 private:
  void invalidateLocked();
  void releaseAllLocked();
  void clearAllLocked();
  void freeLevel(int level);

  // Entries each array of a level has room for. Frames of one pixel count may
  // still differ in shape, and so in the pixel count of a coarse level.
  int levelCapacity[PYRAMID_LEVELS];
  std::mutex referenceMutex;
};

}  // namespace velan

#include "slam/tracking/TrackingReference.h"

#include <algorithm>

#include <Eigen/Core>

#include "slam/frames/Frame.h"

namespace velan {

namespace {

// Arrays of fixed-size Eigen vectors, 16-byte aligned.
template <typename T>
T* allocateArray(int count) {
  return static_cast<T*>(Eigen::internal::aligned_malloc(sizeof(T) * static_cast<std::size_t>(count)));
}

// A pixel becomes a point when it has a variance and a usable inverse depth.
inline bool isPoint(const float* idepth, const float* idepthVar, int i) { return idepthVar[i] > 0 && idepth[i] != 0; }

template <typename T>
void freeArray(T*& array) {
  Eigen::internal::aligned_free(array);
  array = nullptr;
}

}  // namespace

TrackingReference::TrackingReference() {
  for (int level = 0; level < PYRAMID_LEVELS; ++level) {
    pointPositions[level] = nullptr;
    pointGradients[level] = nullptr;
    pointColourAndVariance[level] = nullptr;
    pointPixelIndex[level] = nullptr;
    pointCount[level] = 0;
    levelCapacity[level] = 0;
  }
}

TrackingReference::~TrackingReference() {
  std::lock_guard<std::mutex> lock(referenceMutex);
  invalidateLocked();
  releaseAllLocked();
}

void TrackingReference::importFrame(Frame* source) {
  // The new keyframe's use lock is taken before referenceMutex, so that the
  // only order between the two is use lock first (the bound keyframe's use
  // lock is held for as long as it is bound, around every later operation).
  std::shared_lock<FrameUseLock> newUseLock = source->getActiveLock();
  std::lock_guard<std::mutex> lock(referenceMutex);
  // Swapping in the new lock releases the previous keyframe's once this
  // returns. Re-importing the same keyframe briefly holds its shared lock
  // twice, which the use lock's count allows (setDepth under a held use lock
  // relies on it too).
  std::swap(keyframeUseLock, newUseLock);
  keyframe = source;
  keyframeId = source->id();

  const int pixelCount = source->width(0) * source->height(0);
  if (pixelCount != allocatedPixelCount) {
    releaseAllLocked();
    allocatedPixelCount = pixelCount;
  }
  clearAllLocked();
}

void TrackingReference::makePointCloud(int level) {
  std::lock_guard<std::mutex> lock(referenceMutex);
  if (keyframe == nullptr || pointCount[level] > 0) return;

  const int w = keyframe->width(level);
  const int h = keyframe->height(level);
  const float fxInv = keyframe->fxInv(level);
  const float fyInv = keyframe->fyInv(level);
  const float cxInv = keyframe->cxInv(level);
  const float cyInv = keyframe->cyInv(level);
  const float* idepth = keyframe->idepth(level);
  const float* idepthVar = keyframe->idepthVar(level);
  if (idepth == nullptr || idepthVar == nullptr) return;  // the keyframe has no depth
  const float* image = keyframe->image(level);
  const Eigen::Vector4f* gradients = keyframe->gradients(level);

  const int capacity = w * h;
  if (capacity > levelCapacity[level]) freeLevel(level);
  levelCapacity[level] = std::max(levelCapacity[level], capacity);
  if (pointPositions[level] == nullptr) pointPositions[level] = allocateArray<Eigen::Vector3f>(capacity);
  if (pointGradients[level] == nullptr) pointGradients[level] = allocateArray<Eigen::Vector2f>(capacity);
  if (pointColourAndVariance[level] == nullptr)
    pointColourAndVariance[level] = allocateArray<Eigen::Vector2f>(capacity);
  if (pointPixelIndex[level] == nullptr) pointPixelIndex[level] = allocateArray<int>(capacity);

  Eigen::Vector3f* position = pointPositions[level];
  Eigen::Vector2f* gradient = pointGradients[level];
  Eigen::Vector2f* colourAndVariance = pointColourAndVariance[level];
  int* pixelIndex = pointPixelIndex[level];

  // Column by column (x outer), skipping the one-pixel border. A simple
  // strided walk measured faster here than strip-wise two-pass variants.
  int count = 0;
  for (int x = 1; x < w - 1; ++x) {
    for (int y = 1; y < h - 1; ++y) {
      const int i = x + y * w;
      if (!isPoint(idepth, idepthVar, i)) continue;
      const float depth = 1.0f / idepth[i];
      position[count] = Eigen::Vector3f((x * fxInv + cxInv) * depth, (y * fyInv + cyInv) * depth, depth);
      gradient[count] = gradients[i].head<2>();
      colourAndVariance[count] = Eigen::Vector2f(image[i], idepthVar[i]);
      pixelIndex[count] = i;
      ++count;
    }
  }
  pointCount[level] = count;
}

void TrackingReference::invalidate() {
  std::lock_guard<std::mutex> lock(referenceMutex);
  invalidateLocked();
}

void TrackingReference::invalidateLocked() {
  if (keyframeUseLock.owns_lock()) keyframeUseLock.unlock();
  keyframe = nullptr;
}

void TrackingReference::releaseAll() {
  std::lock_guard<std::mutex> lock(referenceMutex);
  releaseAllLocked();
}

void TrackingReference::freeLevel(int level) {
  freeArray(pointPositions[level]);
  freeArray(pointGradients[level]);
  freeArray(pointColourAndVariance[level]);
  freeArray(pointPixelIndex[level]);
  pointCount[level] = 0;
  levelCapacity[level] = 0;
}

void TrackingReference::releaseAllLocked() {
  for (int level = 0; level < PYRAMID_LEVELS; ++level) freeLevel(level);
  allocatedPixelCount = 0;
}

void TrackingReference::clearAll() {
  std::lock_guard<std::mutex> lock(referenceMutex);
  clearAllLocked();
}

void TrackingReference::clearAllLocked() {
  for (int& count : pointCount) count = 0;
}

}  // namespace velan

#include "slam/frames/Frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "slam/depth/DepthMapPixelHypothesis.h"
#include "slam/frames/FrameMemory.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/frames/KeptDepthSum.h"
#include "slam/frames/PyramidBuild.h"
#include "slam/Settings.h"
#include "slam/tracking/TrackingReference.h"
#include "slam/util/IndexThreadReduce.h"
#include "kestor/Console.h"

namespace velan {

std::atomic<int> privateFrameAllocCount{0};

namespace {

void checkFrameArguments(int width, int height, const void* image) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("Frame: width and height must be positive");
  if (image == nullptr) throw std::invalid_argument("Frame: no grey image given");
}

// The rotation of an orientation prior, or null when the prior is unusable.
const Eigen::Matrix3d* priorRotation(const Eigen::Quaterniond& orientation, Eigen::Matrix3d& storage) {
  const double norm = orientation.norm();
  if (!std::isfinite(norm) || norm == 0.0) return nullptr;
  storage = orientation.normalized().toRotationMatrix();
  return &storage;
}

FrameMemory& pool() { return FrameMemory::getInstance(); }

// Frees run in destructors, which must not throw: a buffer the pool refuses
// (one it does not know, or one already free) is reported and dropped.
template <typename T>
void giveBack(T*& buffer) {
  try {
    pool().returnBuffer(buffer);
  } catch (const std::exception& e) {
    zarn::printLine("Frame: buffer not returned to the pool: ", e.what());
  }
  buffer = nullptr;
}

constexpr std::memory_order kPublish = std::memory_order_release;
constexpr std::memory_order kObserve = std::memory_order_acquire;

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

Frame::Frame(int id, int width, int height, const Eigen::Matrix3f& K, double timestamp, const unsigned char* image,
             const unsigned char* imageRGB, const Eigen::Quaterniond& orientation, int channels) {
  checkFrameArguments(width, height, image);
  if (imageRGB != nullptr && channels != 1 && channels != 3 && channels != 4)
    throw std::invalid_argument("Frame: a colour image needs 1, 3 or 4 channels");
  Eigen::Matrix3d storage;
  initialize(id, width, height, K, timestamp, priorRotation(orientation, storage));
  try {
    copyGreyBytes(image);
    if (imageRGB != nullptr) copyColourBytes(imageRGB, channels);
  } catch (...) {
    freeResources();
    throw;
  }
}

Frame::Frame(int id, int width, int height, const Eigen::Matrix3f& K, double timestamp, const unsigned char* image,
             const unsigned char* imageRGB, int channels)
    : Frame(id, width, height, K, timestamp, image, imageRGB, Eigen::Quaterniond(0, 0, 0, 0), channels) {}

Frame::Frame(int id, int width, int height, const Eigen::Matrix3f& K, double timestamp, const float* image) {
  checkFrameArguments(width, height, image);
  initialize(id, width, height, K, timestamp, nullptr);
  try {
    data.image[0] = pool().getFloatBuffer(width * height);
    std::copy(image, image + width * height, data.image[0]);
    data.imageValid[0].store(true, kPublish);
  } catch (...) {
    freeResources();
    throw;
  }
}

void Frame::initialize(int id, int width, int height, const Eigen::Matrix3f& K, double timestamp,
                       const Eigen::Matrix3d* rotation) {
  data.id = id;
  pose = rotation != nullptr ? new FramePoseStruct(this, *rotation) : new FramePoseStruct(this);
  init(width, height, K, timestamp);
  ++privateFrameAllocCount;
}

void Frame::init(int width, int height, const Eigen::Matrix3f& K, double timestamp) {
  // Level l is width >> l by height >> l; its principal point follows the
  // pixel-centre convention (pixel centres at integer coordinates).
  const double cx0 = K(0, 2);
  const double cy0 = K(1, 2);
  for (int level = 0; level < PYRAMID_LEVELS; ++level) {
    data.width[level] = width >> level;
    data.height[level] = height >> level;
    if (level == 0) {
      data.fx[0] = K(0, 0);
      data.fy[0] = K(1, 1);
      data.cx[0] = K(0, 2);
      data.cy[0] = K(1, 2);
    } else {
      const double shrink = static_cast<double>(1 << level);
      data.fx[level] = static_cast<float>(0.5 * data.fx[level - 1]);
      data.fy[level] = static_cast<float>(0.5 * data.fy[level - 1]);
      data.cx[level] = static_cast<float>((cx0 + 0.5) / shrink - 0.5);
      data.cy[level] = static_cast<float>((cy0 + 0.5) / shrink - 0.5);
    }
    Eigen::Matrix3f& Kl = data.K[level];
    Kl << data.fx[level], 0, data.cx[level], 0, data.fy[level], data.cy[level], 0, 0, 1;
    data.KInv[level] = Kl.inverse();
    data.fxInv[level] = data.KInv[level](0, 0);
    data.fyInv[level] = data.KInv[level](1, 1);
    data.cxInv[level] = data.KInv[level](0, 2);
    data.cyInv[level] = data.KInv[level](1, 2);

    data.image[level] = nullptr;
    data.gradients[level] = nullptr;
    data.maxGradients[level] = nullptr;
    data.idepth[level] = nullptr;
    data.idepthVar[level] = nullptr;
    data.imageValid[level].store(false);
    data.gradientsValid[level].store(false);
    data.maxGradientsValid[level].store(false);
    data.idepthValid[level].store(false);
    data.idepthVarValid[level].store(false);
  }
  data.timestamp = timestamp;
  data.imageRGB = nullptr;
  data.channels = 1;
  data.idepthSet.store(false);
  data.reActValidity = nullptr;
  data.reActIdepth = nullptr;
  data.reActIdepthVar = nullptr;
  data.reActValid = false;
  data.trackedPixelMask.store(nullptr);
  data.averageIdepth.store(1.0f);
  data.validIdepthCount.store(0);
  data.mappablePixelCount.store(-1);

  depthUpdated.store(false);
  inActiveList = false;
  for (Eigen::Vector3f& row : kfToFrameRows) row.setZero();
}

void Frame::copyGreyBytes(const unsigned char* image) {
  const int count = data.width[0] * data.height[0];
  float* target = pool().getFloatBuffer(count);
  for (int i = 0; i < count; ++i) target[i] = image[i];
  data.image[0] = target;
  data.imageValid[0].store(true, kPublish);
}

void Frame::copyColourBytes(const unsigned char* imageRGB, int channels) {
  const int count = data.width[0] * data.height[0] * channels;
  float* target = pool().getFloatBuffer(count);
  for (int i = 0; i < count; ++i) target[i] = imageRGB[i];
  data.imageRGB = target;
  data.channels = channels;
}

Frame::~Frame() { freeResources(); }

void Frame::freeResources() {
  pool().deactivateFrame(this);
  if (pose != nullptr) {
    if (pose->ownedByGraph)
      pose->frame = nullptr;  // the keyframe graph keeps the record
    else
      delete pose;
    pose = nullptr;
  }
  giveBack(data.imageRGB);
  for (int level = 0; level < PYRAMID_LEVELS; ++level) {
    giveBack(data.image[level]);
    giveBack(data.gradients[level]);
    giveBack(data.maxGradients[level]);
    giveBack(data.idepth[level]);
    giveBack(data.idepthVar[level]);
  }
  giveBack(data.reActValidity);
  giveBack(data.reActIdepth);
  giveBack(data.reActIdepthVar);
  unsigned char* mask = data.trackedPixelMask.exchange(nullptr);
  giveBack(mask);
  --privateFrameAllocCount;
}

// ---------------------------------------------------------------------------
// Lazy data

void Frame::require(int dataFlags, int level) {
  if ((dataFlags & IMAGE) && !data.imageValid[level].load(kObserve)) buildImage(level);
  if ((dataFlags & GRADIENTS) && !data.gradientsValid[level].load(kObserve)) buildGradients(level);
  if ((dataFlags & MAX_GRADIENTS) && !data.maxGradientsValid[level].load(kObserve)) buildMaxGradients(level);
  if ((dataFlags & (IDEPTH | IDEPTH_VAR)) &&
      (!data.idepthValid[level].load(kObserve) || !data.idepthVarValid[level].load(kObserve)))
    buildIDepthAndIDepthVar(level);
}

const float* Frame::image(int level) {
  if (!data.imageValid[level].load(kObserve)) buildImage(level);
  return data.image[level];
}

const Eigen::Vector4f* Frame::gradients(int level) {
  if (!data.gradientsValid[level].load(kObserve)) buildGradients(level);
  return data.gradients[level];
}

const float* Frame::maxGradients(int level) {
  if (!data.maxGradientsValid[level].load(kObserve)) buildMaxGradients(level);
  return data.maxGradients[level];
}

const float* Frame::idepth(int level) {
  // Asking before any depth was set is a normal question: the answer is null.
  if (!data.idepthSet.load(kObserve)) return nullptr;
  if (!data.idepthValid[level].load(kObserve)) buildIDepthAndIDepthVar(level);
  return data.idepth[level];
}

const float* Frame::idepthVar(int level) {
  if (!data.idepthSet.load(kObserve)) return nullptr;
  if (!data.idepthVarValid[level].load(kObserve)) buildIDepthAndIDepthVar(level);
  return data.idepthVar[level];
}

void Frame::buildImage(int level) {
  if (level == 0) return;  // level 0 is the camera image itself
  require(IMAGE, level - 1);

  std::lock_guard<std::mutex> lock(buildLock);
  if (data.imageValid[level].load(kObserve)) return;
  const int width = data.width[level];
  const int height = data.height[level];
  if (data.image[level] == nullptr) data.image[level] = pool().getFloatBuffer(width * height);
  pyramid::halveImage(data.image[level - 1], data.width[level - 1], data.image[level], width, height);
  data.imageValid[level].store(true, kPublish);
}

void Frame::buildGradients(int level) {
  require(IMAGE, level);

  std::lock_guard<std::mutex> lock(buildLock);
  if (data.gradientsValid[level].load(kObserve)) return;
  const int width = data.width[level];
  const int height = data.height[level];
  if (data.gradients[level] == nullptr)
    data.gradients[level] =
        static_cast<Eigen::Vector4f*>(pool().getBuffer(sizeof(Eigen::Vector4f) * width * height));
  pyramid::computeGradients(data.image[level], width, height, data.gradients[level]);
  data.gradientsValid[level].store(true, kPublish);
}

void Frame::buildMaxGradients(int level) {
  require(GRADIENTS, level);

  std::lock_guard<std::mutex> lock(buildLock);
  if (data.maxGradientsValid[level].load(kObserve)) return;
  const int width = data.width[level];
  const int height = data.height[level];
  if (data.maxGradients[level] == nullptr) data.maxGradients[level] = pool().getFloatBuffer(width * height);
  float* scratch = pool().getFloatBuffer(width * height);
  const int mappable = pyramid::computeMaxGradients(data.image[level], width, height, scratch,
                                                    data.maxGradients[level], minUseGrad);
  pool().returnBuffer(scratch);
  if (level == 0) data.mappablePixelCount.store(mappable);
  data.maxGradientsValid[level].store(true, kPublish);
}

void Frame::buildIDepthAndIDepthVar(int level) {
  if (!data.idepthSet.load(kObserve) || level == 0) return;
  require(IDEPTH, level - 1);

  std::lock_guard<std::mutex> lock(buildLock);
  if (data.idepthValid[level].load(kObserve) && data.idepthVarValid[level].load(kObserve)) return;
  const int width = data.width[level];
  const int height = data.height[level];
  if (data.idepth[level] == nullptr) data.idepth[level] = pool().getFloatBuffer(width * height);
  if (data.idepthVar[level] == nullptr) data.idepthVar[level] = pool().getFloatBuffer(width * height);
  pyramid::halveInverseDepth(data.idepth[level - 1], data.idepthVar[level - 1], data.width[level - 1],
                             data.idepth[level], data.idepthVar[level], width, height);
  data.idepthValid[level].store(true, kPublish);
  data.idepthVarValid[level].store(true, kPublish);
}

void Frame::release(int dataFlags, bool keepLevel0, bool invalidateOnly) {
  std::lock_guard<std::mutex> lock(buildLock);
  releaseLocked(dataFlags, keepLevel0, invalidateOnly);
}

void Frame::releaseLocked(int dataFlags, bool keepLevel0, bool invalidateOnly) {
  // Clears the flag; returns the buffer when it was valid, may be returned and
  // the caller asked for it.
  auto drop = [invalidateOnly](std::atomic<bool>& valid, auto*& buffer, bool returnable) {
    const bool wasValid = valid.exchange(false);
    if (wasValid && returnable && !invalidateOnly) giveBack(buffer);
  };
  for (int level = keepLevel0 ? 1 : 0; level < PYRAMID_LEVELS; ++level) {
    const bool aboveLevel0 = level > 0;
    if (dataFlags & IMAGE) drop(data.imageValid[level], data.image[level], aboveLevel0);
    if (dataFlags & GRADIENTS) drop(data.gradientsValid[level], data.gradients[level], true);
    if (dataFlags & MAX_GRADIENTS) drop(data.maxGradientsValid[level], data.maxGradients[level], true);
    if (dataFlags & IDEPTH) drop(data.idepthValid[level], data.idepth[level], aboveLevel0);
    if (dataFlags & IDEPTH_VAR) drop(data.idepthVarValid[level], data.idepthVar[level], aboveLevel0);
  }
  if ((dataFlags & IMAGE) && !invalidateOnly) giveBack(data.imageRGB);
}

void Frame::releaseImageRGB(int level) {
  if (level != 0) return;
  std::lock_guard<std::mutex> lock(buildLock);
  giveBack(data.imageRGB);
}

bool Frame::minimizeInMemory() {
  std::unique_lock<FrameUseLock> use(useLock, std::defer_lock);
  if (!use.try_lock_for(std::chrono::milliseconds(1))) return false;
  std::lock_guard<std::mutex> lock(buildLock);
  releaseLocked(IMAGE | IDEPTH | IDEPTH_VAR, true, false);
  releaseLocked(GRADIENTS | MAX_GRADIENTS, false, false);
  unsigned char* mask = data.trackedPixelMask.exchange(nullptr);
  giveBack(mask);
  return true;
}

std::shared_lock<FrameUseLock> Frame::getActiveLock() { return pool().activateFrame(this); }

// ---------------------------------------------------------------------------
// Colour and masks

Eigen::Vector3f Frame::colorOfPixel(int pixelIndex) {
  if (data.imageRGB != nullptr && data.channels >= 3) {
    const float* p = data.imageRGB + static_cast<std::size_t>(pixelIndex) * data.channels;
    return Eigen::Vector3f(p[0], p[1], p[2]);
  }
  const float grey = data.imageRGB != nullptr ? data.imageRGB[static_cast<std::size_t>(pixelIndex) * data.channels]
                                              : image(0)[pixelIndex];
  return Eigen::Vector3f(grey, grey, grey);
}

unsigned char* Frame::getOrCreateTrackedPixelMask() {
  unsigned char* mask = data.trackedPixelMask.load(kObserve);
  if (mask != nullptr) return mask;
  std::lock_guard<std::mutex> lock(buildLock);
  mask = data.trackedPixelMask.load(kObserve);
  if (mask == nullptr) {
    const int count = data.width[3] * data.height[3];
    mask = pool().getUcharBuffer(count);
    // A fresh mask marks every pixel as tracked: pixels the tracker never
    // evaluates (no reference point there) must not be skipped by the depth
    // map, and no byte of a previous owner of the buffer survives.
    std::fill(mask, mask + count, static_cast<unsigned char>(255));
    data.trackedPixelMask.store(mask, kPublish);
  }
  return mask;
}

void Frame::releaseTrackedPixelMask() {
  std::lock_guard<std::mutex> lock(buildLock);
  unsigned char* mask = data.trackedPixelMask.exchange(nullptr);
  giveBack(mask);
}

// ---------------------------------------------------------------------------
// Depth

namespace {
// A valid hypothesis with a smoothed inverse depth of at least -0.05 gives
// the pixel's depth; any other pixel is -1 / -1, a value no kept depth has.
constexpr float kNoDepth = KeptDepthSum::kNoDepth;

bool keepsDepth(const DepthMapPixelHypothesis& h) { return h.valid && h.smoothedIdepth >= -0.05f; }

void copyDepth(const DepthMapPixelHypothesis* from, float* idepth, float* idepthVar, int first, int end) {
  for (int i = first; i < end; ++i) {
    const DepthMapPixelHypothesis& h = from[i];
    const bool kept = keepsDepth(h);
    idepth[i] = kept ? h.smoothedIdepth : kNoDepth;
    idepthVar[i] = kept ? h.smoothedIdepthVar : kNoDepth;
  }
}
}  // namespace

void Frame::setDepth(const DepthMapPixelHypothesis* newDepth) { setDepthOnRows(newDepth, nullptr); }

void Frame::setDepth(const DepthMapPixelHypothesis* newDepth, IndexThreadReduce& workers) {
  setDepthOnRows(newDepth, &workers);
}

void Frame::setDepthOnRows(const DepthMapPixelHypothesis* newDepth, IndexThreadReduce* workers) {
  std::shared_lock<FrameUseLock> use(useLock);
  std::lock_guard<std::mutex> lock(buildLock);
  allocateLevel0Depth();
  const int width = data.width[0];
  const int height = data.height[0];
  float* idepth = data.idepth[0];
  float* idepthVar = data.idepthVar[0];

  constexpr int kRowsPerChunk = 24;
  std::vector<KeptDepthSum> parts((height + kRowsPerChunk - 1) / kRowsPerChunk);
  const auto copyRows = [=, &parts](int first, int end, RunningStats*) {
    copyDepth(newDepth, idepth, idepthVar, first * width, end * width);
    parts[first / kRowsPerChunk] = KeptDepthSum::of(idepth, first * width, end * width);
  };
  if (workers != nullptr)
    workers->reduce(copyRows, 0, height, kRowsPerChunk);
  else
    copyRows(0, height, nullptr);

  KeptDepthSum total;
  for (const KeptDepthSum& part : parts) total.add(part);
  // Where adding in another order could round differently, the sum is
  // taken once more in pixel order.
  const double sum = total.isExact() ? total.sum : KeptDepthSum::inPixelOrder(idepth, width * height);
  publishLevel0Depth(sum, total.count);
}

void Frame::allocateLevel0Depth() {
  const int count = data.width[0] * data.height[0];
  if (data.idepth[0] == nullptr) data.idepth[0] = pool().getFloatBuffer(count);
  if (data.idepthVar[0] == nullptr) data.idepthVar[0] = pool().getFloatBuffer(count);
}

void Frame::setDepthFromGroundTruth(const float* depth, float scale) {
  std::shared_lock<FrameUseLock> use(useLock);
  const float* maxGradient = maxGradients(0);  // builds under buildLock, so before taking it
  std::lock_guard<std::mutex> lock(buildLock);
  const int width = data.width[0];
  const int height = data.height[0];
  allocateLevel0Depth();
  float* idepth = data.idepth[0];
  float* idepthVar = data.idepthVar[0];

  double sum = 0;
  int valid = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int i = x + y * width;
      const bool inside = x > 0 && y > 0 && x < width - 1 && y < height - 1;
      if (inside && maxGradient[i] >= minUseGrad && depth[i] > 0 && std::isfinite(depth[i])) {
        idepth[i] = 1.0f / depth[i];
        idepthVar[i] = scale * 0.0001f;
        sum += idepth[i];
        ++valid;
      } else {
        idepth[i] = -1;
        idepthVar[i] = -1;
      }
    }
  }
  publishLevel0Depth(sum, valid);
}

void Frame::publishLevel0Depth(double idepthSum, int validCount) {
  data.validIdepthCount.store(validCount);
  // Without a valid pixel the mean stays what it was (1 on a fresh frame).
  if (validCount > 0) data.averageIdepth.store(static_cast<float>(idepthSum / validCount));
  data.idepthValid[0].store(true, kPublish);
  data.idepthVarValid[0].store(true, kPublish);
  for (int level = 1; level < PYRAMID_LEVELS; ++level) {
    data.idepthValid[level].store(false);
    data.idepthVarValid[level].store(false);
  }
  data.idepthSet.store(true, kPublish);
  depthUpdated.store(true);
}

void Frame::takeReActivationData(DepthMapPixelHypothesis* depthMap) {
  std::shared_lock<FrameUseLock> use(useLock);
  std::lock_guard<std::mutex> lock(buildLock);
  const int count = data.width[0] * data.height[0];
  if (data.reActValidity == nullptr) data.reActValidity = pool().getUcharBuffer(count);
  if (data.reActIdepth == nullptr) data.reActIdepth = pool().getFloatBuffer(count);
  if (data.reActIdepthVar == nullptr) data.reActIdepthVar = pool().getFloatBuffer(count);

  for (int i = 0; i < count; ++i) {
    const DepthMapPixelHypothesis& h = depthMap[i];
    if (h.valid) {
      data.reActIdepth[i] = h.idepth;
      data.reActIdepthVar[i] = h.idepthVar;
      data.reActValidity[i] = static_cast<unsigned char>(std::min(255, std::max(0, h.validityCount)));
    } else {
      data.reActIdepthVar[i] = h.blacklistCount < DepthMapPixelHypothesis::kBlacklistedBelow ? -2.0f : -1.0f;
    }
  }
  data.reActValid = true;
}

// ---------------------------------------------------------------------------
// Stereo and permanent reference

void Frame::prepareForStereoWith(Frame* keyframe, Sim3 thisToKeyframe, const Eigen::Matrix3f& K, int level) {
  const Sim3 keyframeToThis = thisToKeyframe.inverse();
  const Eigen::Matrix3d Kd = K.cast<double>();

  const Eigen::Vector3d tKfToFrame = keyframeToThis.translation();
  const Eigen::Matrix3d srKfToFrame = keyframeToThis.rotationMatrix() * keyframeToThis.scale();
  kfToFrameKR = (Kd * srKfToFrame).cast<float>();
  kfToFrameT = tKfToFrame.cast<float>();
  kfToFrameKt = (Kd * tKfToFrame).cast<float>();

  const Eigen::Vector3d tFrameToKf = thisToKeyframe.translation();
  const Eigen::Matrix3d srFrameToKf = thisToKeyframe.rotationMatrix() * thisToKeyframe.scale();
  frameToKfT = tFrameToKf.cast<float>();
  frameToKfKt = (Kd * tFrameToKf).cast<float>();
  frameToKfSR = srFrameToKf.cast<float>();
  for (int i = 0; i < 3; ++i) kfToFrameRows[i] = frameToKfSR.col(i);

  stereoRefId = keyframe->id();
  stereoRefLevel = level;
  stereoDistSquared = static_cast<float>(tKfToFrame.squaredNorm());
}

void Frame::setPermaRef(TrackingReference* reference) {
  constexpr int kLevel = PYRAMID_LEVELS - 1;
  reference->makePointCloud(kLevel);
  std::lock_guard<std::mutex> lock(permaRefLock);
  const int count = reference->pointCount[kLevel];
  permaRefCount = count;
  permaRefPositions.assign(reference->pointPositions[kLevel], reference->pointPositions[kLevel] + count);
  permaRefColorVar.assign(reference->pointColourAndVariance[kLevel],
                          reference->pointColourAndVariance[kLevel] + count);
}

}  // namespace velan

// One camera image inside the engine.
//
// A frame holds a five-level image pyramid whose levels, intensity gradients,
// maximum-gradient images and inverse-depth images are built the first time
// someone asks for them, a float copy of the caller's colour bytes, the
// intrinsics of every level, its pose record, the transforms prepared for line
// stereo against a keyframe, the data kept for reactivating a keyframe and a
// permanent copy of its coarsest tracking point cloud.
//
// Every pixel buffer comes from FrameMemory and goes back to it.
//
// Locking: a user of the frame's data holds the shared lock returned by
// getActiveLock() for as long as it reads buffers; minimizeInMemory() needs the
// use lock exclusively, so data in use is never released. buildLock makes lazy
// building single-entry.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "slam/frames/FrameUseLock.h"
#include "slam/frames/PyramidLevels.h"
#include "sophus/sim3.hpp"

namespace velan {

class IndexThreadReduce;

class DepthMapPixelHypothesis;
class FramePoseStruct;
class FrameMemory;
class TrackingReference;

// Number of live frames.
extern std::atomic<int> privateFrameAllocCount;

class Frame {
 public:
  using Sim3 = Sophus::Sim3Group<double>;

  // Data flags of require() and release().
  static constexpr int IMAGE = 1;
  static constexpr int GRADIENTS = 2;
  static constexpr int MAX_GRADIENTS = 4;
  static constexpr int IDEPTH = 8;
  static constexpr int IDEPTH_VAR = 16;

  // The engine's constructor. image: width * height grey bytes. imageRGB:
  // width * height * channels colour bytes (1, 3 or 4 per pixel), or null for
  // none. orientation: the device's orientation prior; a non-unit quaternion is
  // normalised, a zero or non-finite one means no prior. Throws
  // std::invalid_argument for a non-positive size, a null grey image or an
  // unsupported channel count.
  Frame(int id, int width, int height, const Eigen::Matrix3f& K, double timestamp, const unsigned char* image,
        const unsigned char* imageRGB, const Eigen::Quaterniond& orientation, int channels);

  // As above without an orientation prior.
  Frame(int id, int width, int height, const Eigen::Matrix3f& K, double timestamp, const unsigned char* image,
        const unsigned char* imageRGB, int channels);

  // From a float grey image, copied as it is; no colour copy, no prior.
  Frame(int id, int width, int height, const Eigen::Matrix3f& K, double timestamp, const float* image);

  ~Frame();

  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // --- Depth ---------------------------------------------------------------

  // Level-0 inverse depth and variance from the depth map's hypotheses (one
  // per level-0 pixel): a valid hypothesis with smoothed inverse depth of at
  // least -0.05 is copied, any other pixel becomes -1 / -1. Invalidates the
  // higher depth levels and sets depthUpdated.
  void setDepth(const DepthMapPixelHypothesis* newDepth);
  // The same, with the rows copied on workers; the mean inverse depth is the
  // sum in pixel order to the bit, so both give the same frame.
  void setDepth(const DepthMapPixelHypothesis* newDepth, IndexThreadReduce& workers);

  // Level-0 inverse depth 1 / depth with variance scale * 0.0001 where the
  // pixel is off the border, its maximum gradient is at least minUseGrad and
  // the depth is positive; -1 / -1 elsewhere.
  void setDepthFromGroundTruth(const float* depth, float scale = 1.0f);

  // Keeps the hypotheses needed to reactivate this keyframe later.
  void takeReActivationData(DepthMapPixelHypothesis* depthMap);

  // Prepares the keyframe-to-frame transforms of line stereo against keyframe.
  void prepareForStereoWith(Frame* keyframe, Sim3 thisToKeyframe, const Eigen::Matrix3f& K, int level);

  // Stores a copy of the reference's coarsest-level (level 4) point cloud.
  void setPermaRef(TrackingReference* reference);

  // Returns the colour copy to the pool when level is 0 (offered with no caller).
  void releaseImageRGB(int level);

  // Nothing to do: the mean information is not used by this engine.
  void calculateMeanInformation() {}
  void setDepth_Allocate() {}  // offered with no caller; empty

  // --- Lazy data -----------------------------------------------------------

  // Builds every flagged datum that is not valid at that level (inverse depth
  // and its variance are built together).
  void require(int dataFlags, int level = 0);

  // Clears the valid flags of the flagged data on levels (keepLevel0 ? 1 : 0)
  // to 4 and, unless invalidateOnly, returns their buffers to the pool. Level-0
  // image and depth buffers are never returned this way; the colour copy is
  // returned with the image flag whatever keepLevel0 says.
  void release(int dataFlags, bool keepLevel0, bool invalidateOnly);

  // Frees everything but the level-0 image and depth, the reactivation data
  // and the permanent reference. Gives up (false, nothing changed) when the use
  // lock cannot be taken exclusively within 1 ms.
  bool minimizeInMemory();

  // Marks the frame active in the pool and returns the shared use lock; hold it
  // while reading the frame's buffers.
  std::shared_lock<FrameUseLock> getActiveLock();

  // --- Accessors -----------------------------------------------------------

  int id() const { return data.id; }
  int width(int level = 0) const { return data.width[level]; }
  int height(int level = 0) const { return data.height[level]; }
  const Eigen::Matrix3f& K(int level = 0) const { return data.K[level]; }
  const Eigen::Matrix3f& KInv(int level = 0) const { return data.KInv[level]; }
  float fx(int level = 0) const { return data.fx[level]; }
  float fy(int level = 0) const { return data.fy[level]; }
  float cx(int level = 0) const { return data.cx[level]; }
  float cy(int level = 0) const { return data.cy[level]; }
  float fxInv(int level = 0) const { return data.fxInv[level]; }
  float fyInv(int level = 0) const { return data.fyInv[level]; }
  float cxInv(int level = 0) const { return data.cxInv[level]; }
  float cyInv(int level = 0) const { return data.cyInv[level]; }
  double timestamp() const { return data.timestamp; }

  // Built on demand. Gradient entries are (x gradient, y gradient, intensity,
  // 0); the first and last rows of gradients and maximum gradients are 0.
  const float* image(int level = 0);
  const Eigen::Vector4f* gradients(int level = 0);
  const float* maxGradients(int level = 0);
  // Null while no depth has been set; otherwise built on demand. -1 marks a
  // pixel without depth.
  const float* idepth(int level = 0);
  const float* idepthVar(int level = 0);
  bool hasIDepthBeenSet() const { return data.idepthSet.load(std::memory_order_acquire); }

  // Level-0 colour copy: channels() floats per pixel, interleaved in the
  // caller's order; null when only grey bytes were given.
  const float* imageRGB() const { return data.imageRGB; }
  int channels() const { return data.channels; }
  // The first three colour values of a level-0 pixel in buffer order,
  // honouring the channel count: a one-channel copy, or a frame without a
  // colour copy, gives the grey value three times.
  Eigen::Vector3f colorOfPixel(int pixelIndex);

  // Reactivation data (level 0): validity byte, inverse depth, variance (-1
  // invalid, -2 blacklisted).
  bool hasReActivationData() const { return data.reActValid; }
  const unsigned char* reActivationValidity() const { return data.reActValidity; }
  const float* reActivationIdepth() const { return data.reActIdepth; }
  const float* reActivationIdepthVar() const { return data.reActIdepthVar; }

  // One byte per level-3 pixel, written by the frame tracker; null until created.
  unsigned char* trackedPixelMask() const { return data.trackedPixelMask.load(std::memory_order_acquire); }
  // Creates the mask (under buildLock, checked again after locking) and returns it.
  unsigned char* getOrCreateTrackedPixelMask();
  // Gives the mask back to the pool and forgets it.
  void releaseTrackedPixelMask();

  float averageIdepth() const { return data.averageIdepth.load(std::memory_order_relaxed); }
  int validIdepthCount() const { return data.validIdepthCount.load(std::memory_order_relaxed); }
  // Level-0 pixels whose maximum gradient is at least minUseGrad; -1 until the
  // level-0 maximum gradients are built.
  int mappablePixelCount() const { return data.mappablePixelCount.load(std::memory_order_relaxed); }

  // --- Engine state --------------------------------------------------------

  // Created with the frame. When the keyframe graph owns it (ownedByGraph) it
  // outlives the frame.
  FramePoseStruct* pose = nullptr;

  // Camera-to-world pose when the constraint search ran for this keyframe.
  Sim3 constraintSearchPose;
  std::unordered_set<Frame*> neighbourKeyframes;
  std::unordered_multimap<Frame*, Sim3> trackFailures;

  // Set by setDepth; the frame thread clears it once it tracks on the new depth.
  std::atomic<bool> depthUpdated{false};

  // Guards the permanent reference below against the trackers reading it.
  std::mutex permaRefLock;
  std::vector<Eigen::Vector3f> permaRefPositions;
  std::vector<Eigen::Vector2f> permaRefColorVar;
  int permaRefCount = 0;

  // Line stereo against a keyframe (prepareForStereoWith).
  int stereoRefId = -1;
  int stereoRefLevel = -1;
  float stereoDistSquared = 0;
  Eigen::Matrix3f kfToFrameKR = Eigen::Matrix3f::Identity();  // K R s (keyframe to frame)
  Eigen::Vector3f kfToFrameKt = Eigen::Vector3f::Zero();      // K t (keyframe to frame)
  Eigen::Vector3f kfToFrameT = Eigen::Vector3f::Zero();       // t (keyframe to frame)
  Eigen::Vector3f frameToKfKt = Eigen::Vector3f::Zero();      // K t (frame to keyframe)
  Eigen::Matrix3f frameToKfSR = Eigen::Matrix3f::Identity();  // R s (frame to keyframe)
  Eigen::Vector3f kfToFrameRows[3];                           // row i = column i of frameToKfSR
  Eigen::Vector3f frameToKfT = Eigen::Vector3f::Zero();       // t (frame to keyframe)

  // Residual of the tracking that placed this frame.
  std::atomic<float> trackingResidual{0};
  std::atomic<int> framesTrackedCount{0};
  std::atomic<int> depthUpdatesCount{0};
  std::atomic<int> depthUpdatesTotal{0};
  // Position in the keyframe list; -1 while not a listed keyframe.
  std::atomic<int> keyframeIndex{-1};
  // Kept by the pose-graph optimisation.
  float constraintErrorSum = 1.0f;
  float constraintCount = 1.0f;

 private:
  friend class FrameMemory;

  void initialize(int id, int width, int height, const Eigen::Matrix3f& K, double timestamp,
                  const Eigen::Matrix3d* rotation);
  void init(int width, int height, const Eigen::Matrix3f& K, double timestamp);
  void copyGreyBytes(const unsigned char* image);
  void copyColourBytes(const unsigned char* imageRGB, int channels);
  // Gives back the pose record (unless the graph owns it) and every buffer.
  void freeResources();
  // setDepth on the workers, or on the caller without them.
  void setDepthOnRows(const DepthMapPixelHypothesis* newDepth, IndexThreadReduce* workers);
  // The level-0 depth buffers, from the pool on first use; buildLock held.
  void allocateLevel0Depth();
  // Counts, mean and flags after level-0 depth was written; buildLock held.
  void publishLevel0Depth(double idepthSum, int validCount);
  void releaseLocked(int dataFlags, bool keepLevel0, bool invalidateOnly);

  void buildImage(int level);
  void buildGradients(int level);
  void buildMaxGradients(int level);
  void buildIDepthAndIDepthVar(int level);

  struct Data {
    int id = 0;
    int width[PYRAMID_LEVELS] = {};
    int height[PYRAMID_LEVELS] = {};
    Eigen::Matrix3f K[PYRAMID_LEVELS];
    Eigen::Matrix3f KInv[PYRAMID_LEVELS];
    float fx[PYRAMID_LEVELS], fy[PYRAMID_LEVELS], cx[PYRAMID_LEVELS], cy[PYRAMID_LEVELS];
    float fxInv[PYRAMID_LEVELS], fyInv[PYRAMID_LEVELS], cxInv[PYRAMID_LEVELS], cyInv[PYRAMID_LEVELS];
    double timestamp = 0;

    // Valid flags are read without buildLock (double-checked), hence atomic;
    // the buffer pointers are published by the release store of the flag.
    float* image[PYRAMID_LEVELS] = {};
    std::atomic<bool> imageValid[PYRAMID_LEVELS];
    float* imageRGB = nullptr;
    int channels = 1;

    Eigen::Vector4f* gradients[PYRAMID_LEVELS] = {};
    std::atomic<bool> gradientsValid[PYRAMID_LEVELS];

    float* maxGradients[PYRAMID_LEVELS] = {};
    std::atomic<bool> maxGradientsValid[PYRAMID_LEVELS];

    std::atomic<bool> idepthSet{false};
    float* idepth[PYRAMID_LEVELS] = {};
    std::atomic<bool> idepthValid[PYRAMID_LEVELS];
    float* idepthVar[PYRAMID_LEVELS] = {};
    std::atomic<bool> idepthVarValid[PYRAMID_LEVELS];

    unsigned char* reActValidity = nullptr;
    float* reActIdepth = nullptr;
    float* reActIdepthVar = nullptr;
    bool reActValid = false;

    std::atomic<unsigned char*> trackedPixelMask{nullptr};

    std::atomic<float> averageIdepth{1.0f};
    std::atomic<int> validIdepthCount{0};
    std::atomic<int> mappablePixelCount{-1};
  };
  Data data;

  // Serialises lazy building and buffer changes.
  std::mutex buildLock;
  // Shared by every user of the frame's data, exclusive for minimizeInMemory.
  FrameUseLock useLock;
  // In the pool's active list; guarded by the pool's activeListLock.
  bool inActiveList = false;
};

}  // namespace velan

// Semi-dense inverse-depth estimate of the keyframe being mapped.
//
// One DepthMapPixelHypothesis per level-0 pixel. A keyframe's map is started
// with random inverse depths (the first keyframe), carried over from the
// previous keyframe (createKeyFrame) or restored from the keyframe's own
// reactivation data (setFromExistingKF); it is then refined by epipolar line
// stereo against frames tracked on the keyframe (updateKeyframe), smoothed and
// hole-filled after every step, and finally written into the keyframe's depth
// images (finalizeKeyFrame). createKeyFrame alone changes the map's scale: it
// normalises the mean smoothed inverse depth of the new keyframe to 1.
//
// Storage: `hypotheses` holds the estimate. Smoothing and hole filling read a
// frozen snapshot of the fields they need (inverse depth, variance and
// validity of every pixel, in three compact arrays) while they write
// `hypotheses`. `scratchHypotheses` is the target of propagation, after which
// the two arrays are swapped. Everything is allocated once.
//
// Threads: every operation runs on the caller's thread (the engine's mapping
// thread; the first keyframe's random initialisation on the frame thread).
// The row steps run on the map's pool of four workers, each worker writing
// only the rows it was given; with velan::multiThreading off they run on the
// caller, and a run is deterministic for a given rand() seed.
//
// Frames: the map keeps the mapped keyframe's use lock (shared) while it maps
// it, so the keyframe must outlive the mapping: call invalidate() (or destroy
// the map) before the last reference to the keyframe goes. Reference frames
// are used only during the updateKeyframe call that receives them.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "slam/depth/DepthMapPixelHypothesis.h"
#include "slam/frames/FrameUseLock.h"
#include "slam/util/IndexThreadReduce.h"

namespace velan {

class Frame;

class DepthMap {
 public:
  using Clock = std::chrono::steady_clock;

  // The timed steps, in the order of the timing arrays.
  enum Step { kUpdate, kCreate, kFinalize, kObserve, kRegularize, kPropagate, kFillHoles, kSetDepth, kStepCount };

  // Running averages (new = 0.9 old + 0.1 sample) of the step times in ms,
  // calls since the last rate sample, and calls per second (see addTimingSample).
  struct Timings {
    float ms[kStepCount] = {};
    int count[kStepCount] = {};
    float rate[kStepCount] = {};
  };

  // Size and camera matrix of level 0. Starts the workers. Throws
  // std::invalid_argument for a non-positive size and std::bad_alloc when
  // the arrays cannot be allocated.
  DepthMap(int width, int height, const Eigen::Matrix3f& K);
  ~DepthMap();

  DepthMap(const DepthMap&) = delete;
  DepthMap& operator=(const DepthMap&) = delete;

  // --- Keyframe life ---------------------------------------------------------
  // Every call below that takes a frame throws std::invalid_argument when the
  // frame's level-0 size differs from the map's.

  // The frame becomes the mapped keyframe with random inverse depths (0.5 to
  // 1.5, from rand()) at every pixel with a maximum gradient above
  // velan::minUseGrad; its depth is set from them.
  void initializeRandomly(Frame* frame);

  // The frame becomes the mapped keyframe with its own level-0 inverse depth
  // (variance 0.0001) where that is positive; its depth is set from them.
  void initializeFromGTDepth(Frame* frame);

  // Restores a finished keyframe's map from its reactivation data and smooths
  // it. Returns false and changes nothing when the keyframe has none.
  bool setFromExistingKF(Frame* keyframe);

  // Makes newKeyframe, tracked on the mapped keyframe (its pose record's
  // toParent is its pose relative to it), the mapped keyframe: propagates the
  // hypotheses into it, regularises, fills holes and normalises the scale so
  // that the mean smoothed inverse depth is 1; the factor becomes the scale
  // of newKeyframe's toParent. When the factor is not finite and positive
  // (no valid hypothesis, or smoothed inverse depths summing to zero or less)
  // the keyframe keeps its scale. Without a mapped keyframe the new one
  // starts without hypotheses.
  void createKeyFrame(Frame* newKeyframe);

  // Refines the map with referenceFrames (oldest first, at least one; frames
  // whose pose is known relative to the mapped keyframe, either through their
  // parent or through both camera-to-world poses), then fills holes and
  // smooths. The keyframe's depth is set from the map unless its depthUpdated
  // flag is still set. Does nothing without a mapped keyframe or frames.
  void updateKeyframe(const std::deque<std::shared_ptr<Frame>>& referenceFrames);

  // Fills holes, smooths, sets the keyframe's depth and keeps its
  // reactivation data. Does nothing without a mapped keyframe.
  void finalizeKeyFrame();

  // Forgets the mapped keyframe (and releases its use lock).
  void invalidate();
  // True while a keyframe is mapped.
  bool isValid() const { return mappedKeyframe != nullptr; }
  Frame* getMappedKeyframe() const { return mappedKeyframe; }

  // Marks every hypothesis of both arrays invalid.
  void reset();

  // --- Statistics and debug output -----------------------------------------

  // Zeroes the first 44 counters of velan::runningStats.
  void resetCounters();
  // When more than a second has passed since the last rate sample, every rate
  // becomes 0.2 * (count / elapsed seconds) + 0.8 * rate and the counts start
  // again. The engine calls it once per mapping iteration.
  void addTimingSample();
  void addTimingSample(Clock::time_point now);
  const Timings& timings() const { return stepTimings; }

  // Paints the depth debug image: the keyframe's grey image, blacklisted
  // pixels red (with velan::debugDisplay 2) and every valid hypothesis in its
  // display colour. Does nothing without a mapped keyframe.
  void debugPlotDepthMap();
  cv::Mat& debugImageDepth() { return debugDepth; }
  // Drawn only with velan::plotStereoImages: per-pixel outcome of the last
  // observation, propagation target image, and searched epipolar segments.
  const cv::Mat& debugImageHypothesisHandling() const { return debugHypothesisHandling; }
  // Offered with no caller: nothing in this system shows the propagation image.
  const cv::Mat& debugImageHypothesisPropagation() const { return debugHypothesisPropagation; }
  const cv::Mat& debugImageStereoLines() const { return debugStereoLines; }

  // --- The estimate ----------------------------------------------------------

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  const DepthMapPixelHypothesis* currentHypotheses() const { return hypotheses.data(); }
  DepthMapPixelHypothesis& hypothesisAt(int x, int y) { return hypotheses[x + y * width]; }
  const DepthMapPixelHypothesis& hypothesisAt(int x, int y) const { return hypotheses[x + y * width]; }

  // --- Steps (called by the operations above; open for tools and tests) ------

  // Stereo observation of rows 3 to height-4 against the reference frames of
  // the current update.
  void observeDepth();

  // Unit epipolar direction at keyframe pixel (x, y) for a reference frame
  // prepared with prepareForStereoWith; false when the line is too short, or
  // the keyframe's gradient along it too weak or too oblique.
  bool makeAndCheckEPL(int x, int y, const Frame* reference, float* epxn, float* epyn, RunningStats* stats) const;

  // How a line stereo search ended.
  enum class StereoOutcome {
    kMatch,           // a match with its inverse depth and variance
    kOutOfImage,      // samples or segment out of the image, or degenerate geometry
    kAmbiguous,       // ambiguous match, or a negative inverse depth that is not allowed
    kErrorTooLarge,   // matching error too large
    kNotANumber,      // zero or infinite segment, or no finite inverse depth
    kErrorBelowZero,  // a match whose sub-pixel refinement brought its error below zero: not used
  };
  struct LineStereoResult {
    StereoOutcome outcome = StereoOutcome::kOutOfImage;
    // Of a match (and of kErrorBelowZero): the matching error, the inverse
    // depth, its variance and the segment's length in pixels.
    float error = 0, idepth = 0, variance = 0, eplLength = 0;
  };

  // Searches the epipolar segment of keyframe pixel (u, v), direction
  // (epxn, epyn), between the inverse depths minIdepth and maxIdepth in
  // referenceImage, with keyframe samples spaced for priorIdepth.
  LineStereoResult doLineStereo(float u, float v, float epxn, float epyn, float minIdepth, float priorIdepth,
                                float maxIdepth, const Frame* reference, const float* referenceImage);

  // Warps every hypothesis into newKeyframe (single-threaded; the result
  // replaces the estimate).
  void propagateDepth(Frame* newKeyframe);

  // Smoothing over 5x5 windows; pixels whose consistent neighbourhood holds a
  // validity sum below validityTH are dropped, and with removeOcclusions
  // pixels that most of their neighbours lie in front of.
  void regularizeDepthMap(bool removeOcclusions, int validityTH);

  // New hypotheses in gradient pixels without one whose 5x5 neighbourhood is
  // confident enough.
  void regularizeDepthMapFillHoles();

  // Integral image of the validity counters of the valid hypotheses.
  void buildRegIntegralBuffer();
  // Validity sum of the 5x5 window around (x, y); needs 3 <= x < width - 2
  // and 3 <= y < height - 2 and a fresh integral image.
  int validitySum5x5(int x, int y) const;

 private:
  struct Snapshot;

  // Row jobs.
  void observeDepthRow(int yMin, int yMax, RunningStats* stats);
  bool observeDepthCreate(int x, int y, int index, RunningStats* stats);
  bool observeDepthUpdate(int x, int y, int index, const float* keyframeMaxGradients, RunningStats* stats);
  template <bool removeOcclusions>
  void regularizeDepthMapRow(int validityTH, int yMin, int yMax, RunningStats* stats);
  // With filledInto, also writes each filled pixel's snapshot values there.
  void regularizeDepthMapFillHolesRow(int yMin, int yMax, RunningStats* stats, Snapshot* filledInto = nullptr);
  void buildRegIntegralBufferRow1(int yMin, int yMax, RunningStats* stats);
  // Turns the row sums into the integral image.
  void sumRegIntegralColumns();

  // The snapshot of the neighbourhood passes (see `snapshot` below).
  struct Snapshot {
    std::vector<float> idepth, var, validity;
    explicit Snapshot(int count) : idepth(count), var(count), validity(count) {}
  };
  // Takes `snapshot` on the workers.
  void takeSnapshot();
  // Copies rows of `hypotheses` into a snapshot.
  void takeSnapshotRows(int yMin, int yMax, Snapshot& into);
  // Copies rows of `snapshot` into another snapshot.
  void copySnapshotRows(int yMin, int yMax, Snapshot& into) const;

  // The steps of an update hand the snapshot on instead of taking it again:
  // each row job copies the rows it has just written, which no other job
  // changes before the next step. The observation leaves `snapshot` and the
  // integral image of its result; the hole filling leaves the snapshot of
  // its own result for the smoothing.
  void observeDepthAndSnapshot();
  // The hole filling over `snapshot` and a fresh integral image; with
  // snapshotResult, `snapshot` holds the filled map afterwards.
  void fillHolesFromSnapshot(bool snapshotResult);
  // The smoothing row jobs over `snapshot`.
  void smoothFromSnapshot(bool removeOcclusions, int validityTH);

  // A reference frame of the current update with what the row jobs read of it.
  struct StereoReference {
    Frame* frame = nullptr;
    const float* image = nullptr;
    // The frame's tracked-pixel mask when it was tracked on the mapped
    // keyframe; null otherwise.
    const unsigned char* trackedPixelMask = nullptr;
  };
  StereoReference makeStereoReference(Frame* frame) const;

  // Observation helpers.
  bool skippedByTrackedPixelMask(const StereoReference& reference, int x, int y) const;
  void paintHandling(int x, int y, const cv::Vec3b& colour);
  void drawStereoLine(float closeX, float closeY, float farX, float farY, float best, float gradAlongLine);

  // The keyframe being mapped, with its use lock (taken here when not given).
  void setMappedKeyframe(Frame* keyframe, bool reactivated);
  void setMappedKeyframe(Frame* keyframe, bool reactivated, std::shared_lock<FrameUseLock> useLock);
  void checkSize(const Frame* frame) const;
  // Scale normalisation of createKeyFrame; returns the factor used, or 0
  // when the scale was kept.
  double normalizeScale();
  void setKeyframeDepth();
  void addTime(Step step, Clock::time_point start);

  // Debug images (8-bit, three channels, height x width).
  cv::Mat debugHypothesisHandling;
  cv::Mat debugHypothesisPropagation;
  cv::Mat debugStereoLines;
  cv::Mat debugDepth;
  // Serialises the debug line drawing of the workers and their rand() draws.
  std::mutex debugDrawLock;

  Timings stepTimings;
  Clock::time_point lastRateTime;

  IndexThreadReduce rowWorkers;

  Eigen::Matrix3f K, KInv;
  float fx, fy, cx, cy, fxi, fyi, cxi, cyi;
  int width, height;

  Frame* mappedKeyframe = nullptr;
  std::shared_lock<FrameUseLock> mappedKeyframeLock;
  const float* mappedKeyframeImage = nullptr;
  const Eigen::Vector4f* mappedKeyframeGradients = nullptr;
  const float* mappedKeyframeMaxGradients = nullptr;
  bool mappedKeyframeReactivated = false;
  // The keyframe's counters as the current observation started.
  int mappedFramesTracked = 0;
  int mappedDepthUpdates = 0;

  // The frames of the current update (set during updateKeyframe only).
  StereoReference firstStereoFrame;
  StereoReference lastStereoFrame;
  // Entry k: the first frame with id stereoFramesIdOffset + k or later.
  std::vector<StereoReference> stereoFramesById;
  int stereoFramesIdOffset = 0;

  std::vector<DepthMapPixelHypothesis> scratchHypotheses;
  std::vector<DepthMapPixelHypothesis> hypotheses;
  std::vector<int> validityIntegral;
  // Snapshot of the estimate: an invalid pixel has inverse depth and variance
  // -infinity (never consistent with anything, never in front of anything)
  // and validity 0. The hole filling writes the next one while it reads the
  // current one; the two are then swapped.
  Snapshot snapshot, nextSnapshot;
};

}  // namespace velan

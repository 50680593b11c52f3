// Direct photometric alignment of a camera frame to a keyframe with depth.
//
// The tracker finds the rigid motion that maps the keyframe's semi-dense points,
// at their inverse depths, onto pixels of the frame with the same intensity. It
// runs Levenberg-Marquardt on the 6-parameter normal equations of LGS6, coarse
// to fine on pyramid levels 4 and 3, with per-point weights that combine a
// Huber-type weight with the image-space uncertainty the point's inverse-depth
// variance causes.
//
// Poses: trackFrame takes and returns the frame-to-reference motion (it maps
// frame-camera coordinates to keyframe-camera coordinates); internally and in
// the permanent-reference variants the motion is reference to frame. Pose
// increments are applied from the left, in the tangent order translation x, y,
// z, rotation x, y, z.
//
// The weights and the normal equations process the per-point buffers four
// entries at a time (the four-wide forms, used by every tracking call) with the
// processor's approximate reciprocal; the entries beyond the last whole group of
// four take no part. The one-at-a-time forms compute the same with exact
// division over every entry.
//
// Failures are reported through hasDiverged and trackingOk and by returning the
// identity; nothing is thrown. A step that is not finite ends the call as
// diverged.
//
// One tracker serves one thread at a time. Its buffers are sized once for the
// level-0 size given to the constructor; frames and keyframes of another size
// are reported as diverged.
#pragma once

#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "slam/tracking/DenseDepthTrackerSettings.h"
#include "sophus/se3.hpp"

namespace velan {

class Frame;
class LGS6;
class TrackingReference;

class SE3Tracker {
 public:
  using SE3 = Sophus::SE3Group<double>;

  // Coarsest and finest pyramid level of frame tracking.
  static constexpr int kCoarsestLevel = 4;
  static constexpr int kFinestLevel = 3;

  SE3Tracker(int width, int height, const Eigen::Matrix3f& K);
  ~SE3Tracker();

  SE3Tracker(const SE3Tracker&) = delete;
  SE3Tracker& operator=(const SE3Tracker&) = delete;

  // Aligns frame to the keyframe bound to reference, starting from the
  // frame-to-reference motion given. Returns the refined frame-to-reference
  // motion, or the identity when tracking diverged. Unless diverged it writes
  // the frame's trackingResidual and pose record (parent: the keyframe's pose
  // record) and, when trackingOk, counts the frame in the keyframe's
  // framesTrackedCount. The level-3 evaluations write the frame's
  // trackedPixelMask (created filled with 255 on first use).
  SE3 trackFrame(TrackingReference* reference, Frame* frame, const SE3& frameToReference_initialEstimate);

  // Aligns frame to the stored level-4 cloud of reference (its permanent
  // reference) with the short test schedule, starting from the
  // reference-to-frame motion given. Returns the refined reference-to-frame
  // motion (not inverted, unlike trackFrame), or the identity on divergence.
  // Writes nothing into either frame.
  SE3 trackFrameOnPermaref(Frame* reference, Frame* frame, const SE3& referenceToFrame);

  // Share of the stored level-4 cloud of reference that projects into the
  // image under the motion, each point counted with min(depth before / depth
  // after, 1). Stored in usageShare; 0 for an empty cloud.
  float checkPermaRefOverlap(Frame* reference, const SE3& referenceToFrame);

  // --- Steps of one tracking call, also usable alone ------------------------

  // Warps pointCount reference points into the frame's level, fills the
  // per-point buffers with the points that land inside (1 < u < w - 2 and
  // 1 < v < h - 2, strict) and sets warpedCount, usageShare, goodPointCount,
  // badPointCount, meanGoodResidual and the last affine fit. With a pixel-index
  // array the frame's trackedPixelMask gets 0 for a point that lands outside
  // and whether it is good for the others. Returns the mean squared residual of
  // the good points (not a number without one). Points beyond the buffer size
  // are not evaluated.
  float calcResidualAndBuffers(const Eigen::Vector3f* refPoint, const Eigen::Vector2f* refColVar,
                               const int* idxBuf, int refNum, Frame* frame, const Sophus::SE3f& referenceToFrame,
                               int level, bool plotResidual = false);
  // The live form of the residual evaluation is the one above; this name of
  // it is offered with no caller.
  float calcResidualAndBuffersSSE(const Eigen::Vector3f* refPoint, const Eigen::Vector2f* refColVar,
                                  const int* idxBuf, int refNum, Frame* frame,
                                  const Sophus::SE3f& referenceToFrame, int level, bool plotResidual = false) {
    return calcResidualAndBuffers(refPoint, refColVar, idxBuf, refNum, frame, referenceToFrame, level, plotResidual);
  }

  // Weights of the buffered entries for the motion whose translation is used;
  // returns the weighted mean squared residual. The four-wide form divides by
  // the number of entries in whole groups of four (not a number below four).
  float calcWeightsAndResidual(const Sophus::SE3f& referenceToFrame);
  float calcWeightsAndResidualSSE(const Sophus::SE3f& referenceToFrame);

  // Normal equations of the buffered entries with their weights, finished
  // (divided by the term count).
  void calculateWarpUpdate(LGS6& ls);
  void calculateWarpUpdateSSE(LGS6& ls);

  // Debug painting around one residual evaluation; only active with the
  // tracker plot settings.
  void calcResidualAndBuffers_debugStart();
  void calcResidualAndBuffers_debugFinish(int w);


  // --- Settings and results --------------------------------------------------

  DenseDepthTrackerSettings settings;

  // Debug images (height x width, 8-bit three channels), painted only with the
  // tracker plot settings.
  cv::Mat debugImageResiduals;
  cv::Mat debugImageWeights;
  cv::Mat debugImageSecondFrame;
  cv::Mat debugImageOldImageWarped;  // frame intensities at the warped positions
  cv::Mat debugImageOldImageSource;  // frame intensities at the reference points' pixels

  float usageShare = 0;
  float goodPointCount = 0;
  float meanGoodResidual = 0;
  float badPointCount = 0;
  float finalResidual = 0;
  float affineA = 1;
  float affineB = 0;
  bool hasDiverged = false;
  bool trackingOk = false;
  int warpedCount = 0;
  int lastIteration = 0;
  float affineALastIteration = 1;
  float affineBLastIteration = 0;

 private:
  struct PointSet {
    const Eigen::Vector3f* positions;
    const Eigen::Vector2f* colourAndVariance;
    const int* pixelIndex;  // null: no tracked-pixel mask
    int count;
  };
  // The Levenberg-Marquardt schedule of one level.
  struct LevelSchedule {
    float initialDamping;
    float minStepSquared;
    float convergenceRatio;
    float iterationLimit;  // compared with the iteration index as a float
  };
  enum class LevelOutcome { Finished, Diverged };

  // Runs the Levenberg-Marquardt loop of one level from cur; cur and
  // lastResidual follow the accepted steps.
  LevelOutcome optimizeLevel(const PointSet& points, Frame* frame, int level, const LevelSchedule& schedule,
                             bool plotResidual, bool recordIteration, Sophus::SE3f& cur, float& lastResidual);
  float evaluate(const PointSet& points, Frame* frame, const Sophus::SE3f& referenceToFrame, int level,
                 bool plotResidual);
  bool tooFewWarped(int level) const;
  void adoptAffineFit();
  LevelSchedule levelSchedule(int level) const;
  LevelSchedule quickSchedule() const;
  bool fitsTracker(const Frame* frame) const;
  SE3 diverge();
  void paintSecondFrame(Frame* frame);
  void saveTrackingStage();

  int width, height;
  Eigen::Matrix3f K, KInv;
  float fx, fy, cx, cy;
  float fxi, fyi, cxi, cyi;

  // Per-point buffers, width x height entries each, 16-byte aligned.
  using Buffer = std::vector<float, Eigen::aligned_allocator<float>>;
  Buffer bufWarpedResidual, bufWarpedDx, bufWarpedDy, bufWarpedX, bufWarpedY, bufWarpedZ;
  Buffer bufD, bufIdepthVar, bufWeightP;
  int bufferCapacity;

  int savedStageCount = 0;
};

}  // namespace velan

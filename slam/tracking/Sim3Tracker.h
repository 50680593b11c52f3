// Direct alignment of two keyframes that both have depth, by a similarity
// transform (rotation, translation, scale).
//
// The tracker finds the Sim(3) motion that maps the points of a reference
// keyframe onto a second keyframe so that both the intensities and the inverse
// depths agree. Each warped point gives a photometric residual (reference
// intensity, affine corrected, minus the second keyframe's intensity at the hit
// pixel) and, where the second keyframe has depth at the hit pixel, a depth
// residual (the warped point's inverse depth minus the second keyframe's). One
// Huber weight is shared by both terms of a point. The photometric Jacobian
// uses the mean of both images' gradients; the reference gradient is turned
// about the optical axis into the second keyframe's orientation first.
//
// Levenberg-Marquardt runs on the 7-parameter normal equations of LGS7, coarse
// to fine over the levels asked for, in the tangent order translation x, y, z,
// rotation x, y, z, scale, with increments applied from the left. The
// information matrix of the last solve (undivided) is the constraint's
// information for the pose graph.
//
// Failures are reported through hasDiverged, a zero information matrix and the
// identity result; nothing is thrown:
// - too few warped points (under 0.5 % of the level's pixels, or under 10):
//   hasDiverged, identity, the information and residual results unchanged;
// - a step whose squared length is not a number, negative, or 1 or more: the
//   information is zeroed, identity, hasDiverged stays false;
// - a scale of 0 or less at the end: hasDiverged, identity.
// Points that the motion puts behind the second camera are not warped. The
// residual results are those at the returned motion, also when no step was
// accepted.
//
// One tracker serves one thread at a time; its buffers are sized once for the
// level-0 size given to the constructor, and frames of another size diverge.
#pragma once

#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "slam/tracking/DenseDepthTrackerSettings.h"
#include "sophus/sim3.hpp"

namespace velan {

class Frame;
class LGS7;
class TrackingReference;

// Weighted residual sums of one evaluation of the buffered entries.
struct Sim3ResidualSummary {
  float sumDepth = 0;
  float sumPhotometric = 0;
  int countDepth = 0;
  int countPhotometric = 0;
  float meanDepth = 0;
  float meanPhotometric = 0;
  float mean = 0;
};

class Sim3Tracker {
 public:
  using Sim3 = Sophus::Sim3Group<double>;
  using Matrix7f = Eigen::Matrix<float, 7, 7>;

  Sim3Tracker(int width, int height, const Eigen::Matrix3f& K);
  ~Sim3Tracker();
  Sim3Tracker(const Sim3Tracker&) = delete;
  Sim3Tracker& operator=(const Sim3Tracker&) = delete;

  // Aligns frame (a keyframe with depth) to the keyframe bound to reference,
  // on the levels from startLevel down to finalLevel, starting from the
  // frame-to-reference similarity given. Returns the refined
  // frame-to-reference similarity, or the identity when tracking failed.
  Sim3 trackFrameSim3(TrackingReference* reference, Frame* frame, const Sim3& frameToReference_initialEstimate,
                      int startLevel, int finalLevel);

  // --- Steps of one tracking call, also usable alone ------------------------

  // Warps the reference's level cloud (makePointCloud(level) must have run)
  // into the frame's level under the reference-to-frame similarity and fills
  // the per-point buffers with the points that land inside (1 < u < w - 2,
  // 1 < v < h - 2, strict); sets warpedCount, usageShare and the last affine fit.
  void calcSim3Buffers(const TrackingReference* reference, Frame* frame, const Sophus::Sim3f& referenceToFrame,
                       int level, bool plotWeights = false);
  void calcSim3BuffersSSE(const TrackingReference* reference, Frame* frame, const Sophus::Sim3f& referenceToFrame,
                          int level, bool plotWeights = false) {
    calcSim3Buffers(reference, frame, referenceToFrame, level, plotWeights);
  }
  // Weights of the buffered entries (four at a time; the last warpedCount mod 4
  // entries take no part) and their residual summary.
  Sim3ResidualSummary calcSim3WeightsAndResidualSSE(const Sophus::Sim3f& referenceToFrame);
  // The same one entry at a time over every entry, with exact division.
  Sim3ResidualSummary calcSim3WeightsAndResidual(const Sophus::Sim3f& referenceToFrame);
  // Normal equations of the buffered entries with their weights, undivided
  // (four at a time, or one at a time over every entry).
  void calcSim3LGSSSE(LGS7& ls7);
  void calcSim3LGS(LGS7& ls7);

  // --- Settings and results --------------------------------------------------

  // A of the 7-parameter normal equations of the last solve (not divided by
  // the term count); zero after an invalid step.
  Matrix7f sim3Information = Matrix7f::Zero();
  DenseDepthTrackerSettings settings;

  // Debug images (height x width, 8-bit three channels), painted only with
  // plotSim3TrackingIterationInfo.
  cv::Mat debugImageResiduals;
  cv::Mat debugImageDepthResiduals;
  cv::Mat debugImageOldImageWarped;  // frame intensities at the warped positions
  cv::Mat debugImageOldImageSource;  // frame intensities at the reference points' pixels
  cv::Mat debugImageHuberWeight;
  cv::Mat debugImageDepthWeight;     // depth variance weights
  cv::Mat debugImagePhotometricWeight;  // photometric variance weights
  cv::Mat debugImageWeightedResP;
  cv::Mat debugImageWeightedResD;
  // Painted by nothing in this tracker: the debug start clears them and the
  // debug finish shows them (the last one it only clears).
  cv::Mat debugImageWeights;
  cv::Mat debugImageSecondFrame;
  cv::Mat debugImageDepthVarWeights;
  cv::Mat debugImageCleared;

  // Debug frame around one evaluation, with plotSim3TrackingIterationInfo or
  // while all tracking stages are saved: the start fills the debug images
  // with red (white while saving), the finish shows seven of them and waits
  // for a key unless frames run on, and while saving writes the residual,
  // source-intensity and weight images as "sim3-tracking-stage-<n>-*.png".
  void calcResidualAndBuffers_debugStart();
  void calcResidualAndBuffers_debugFinish(int w);

  int warpedCount = 0;
  float usageShare = 0;
  float finalResidual = 0;
  float finalDepthResidual = 0;
  float finalPhotometricResidual = 0;
  float affineA = 1;
  float affineB = 0;
  bool hasDiverged = false;
  int lastIteration = 0;
  float affineALastIteration = 1;
  float affineBLastIteration = 0;

  // Read-only view of the per-point buffers of the last evaluation.
  struct WarpedBuffers {
    const float* residualP;      // reference intensity (affine corrected) minus frame intensity
    const float* residualD;      // warped inverse depth minus frame inverse depth; -1 where none
    const float* dx;             // mean gradient x times fx of the level
    const float* dy;
    const float* x;              // warped point in frame-camera coordinates
    const float* y;
    const float* z;
    const float* idepth;         // reference inverse depth
    const float* idepthVar;      // reference inverse-depth variance
    const float* frameIdepthVar; // frame inverse-depth variance at the hit pixel; -1 where none
    const float* weightP;
    const float* weightD;
    int count;
  };
  WarpedBuffers warpedBuffers() const;

 private:
  bool tooFewWarped(int level) const;
  bool fitsTracker(const Frame* frame) const;
  Sim3 diverge();
  void clearDebugImages(bool plotWeights);
  void showDebugImages(bool plotWeights);

  int width, height;
  Eigen::Matrix3f K, KInv;
  float fx, fy, cx, cy;
  float fxi, fyi, cxi, cyi;

  // Per-point buffers, width x height entries each, 16-byte aligned.
  using Buffer = std::vector<float, Eigen::aligned_allocator<float>>;
  Buffer bufResidualP, bufDx, bufDy, bufX, bufY, bufZ, bufD, bufResidualD, bufIdepthVar, bufFrameIdepthVar;
  Buffer bufWeightP, bufWeightD;
  // Plot-only weights of the one-at-a-time weight computation.
  Buffer bufHuberWeight, bufWeightVP, bufWeightVD;
  int bufferCapacity;
  int savedStageCount = 0;
};

}  // namespace velan

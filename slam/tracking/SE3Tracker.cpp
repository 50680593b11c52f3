// The tracking calls of SE3Tracker: the Levenberg-Marquardt loop per level,
// frame tracking against a tracking reference, the test alignment against a
// keyframe's permanent reference and the overlap test.
#include "slam/tracking/SE3Tracker.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <Eigen/Cholesky>

#include "slam/output/DebugDisplay.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/tracking/LGS.h"
#include "slam/output/PlotUtils.h"
#include "slam/Settings.h"
#include "slam/tracking/TrackingReference.h"
#include "sophus/sim3.hpp"

namespace velan {

namespace {

// The good test of a tracking result: enough good points for the image size
// and more good than bad ones.
bool goodEnough(float goodCount, float badCount, int pixelCount) {
  // Both limits are strict. At 80 x 60 = 4800 pixels more than 192 good points are needed. With no
  // points at all the first test is already false, so the 0 / 0 of the second is never evaluated.
  return goodCount / static_cast<float>(pixelCount) > 0.04f && goodCount / (goodCount + badCount) > 0.5f;
}

// Stage saving is requested once and lasts for one tracking call.
class StageSavingScope {
 public:
  // The exchange reads and clears the request in one step, so one request serves one call. A scope
  // that found no request leaves the internal flag alone on exit.
  StageSavingScope() : active(saveAllTrackingStages.exchange(false)) {
    if (active) saveAllTrackingStagesInternal = true;
  }
  ~StageSavingScope() {
    if (active) saveAllTrackingStagesInternal = false;
  }

 private:
  const bool active;
};

}  // namespace

// Members are initialised in declaration order, so KInv must stay declared before fxi, fyi, cxi
// and cyi, which read it.
SE3Tracker::SE3Tracker(int w, int h, const Eigen::Matrix3f& k)
    : width(w),
      height(h),
      K(k),
      KInv(k.inverse()),
      fx(k(0, 0)),
      fy(k(1, 1)),
      cx(k(0, 2)),
      cy(k(1, 2)),
      fxi(KInv(0, 0)),
      fyi(KInv(1, 1)),
      cxi(KInv(0, 2)),
      cyi(KInv(1, 2)),
      bufferCapacity(std::max(0, w) * std::max(0, h)) {
  const std::size_t n = static_cast<std::size_t>(bufferCapacity);
  // One entry per level-0 pixel. The buffers never grow later; the residual evaluation caps its
  // point count at bufferCapacity instead.
  for (Buffer* b : {&bufWarpedResidual, &bufWarpedDx, &bufWarpedDy, &bufWarpedX, &bufWarpedY, &bufWarpedZ, &bufD,
                    &bufIdepthVar, &bufWeightP})
    b->resize(n);
  for (cv::Mat* image : {&debugImageResiduals, &debugImageWeights, &debugImageSecondFrame,
                         &debugImageOldImageWarped, &debugImageOldImageSource})
    image->create(height, width, CV_8UC3);
}

SE3Tracker::~SE3Tracker() = default;

// ---------------------------------------------------------------------------
// Frame tracking

SE3Tracker::SE3 SE3Tracker::trackFrame(TrackingReference* reference, Frame* frame,
                                       const SE3& frameToReference_initialEstimate) {
  // Held until return, on the diverged paths too, so the lock spans all levels.
  std::shared_lock<FrameUseLock> frameInUse = frame->getActiveLock();
  hasDiverged = false;
  trackingOk = true;
  // The intensity correction carries over from level to level within a call, so it starts neutral
  // here; otherwise the fit of the previous frame would bias this one.
  affineA = 1;
  affineB = 0;
  StageSavingScope stageSaving;
  if (plotTrackingIterationInfo) paintSecondFrame(frame);

  Frame* keyframe = reference->keyframe;
  if (keyframe == nullptr || !fitsTracker(keyframe) || !fitsTracker(frame)) return diverge();

  // The optimiser works in the opposite direction and in float: the estimate is inverted on the
  // way in and the result inverted back at the end.
  Sophus::SE3f cur = frameToReference_initialEstimate.inverse().cast<float>();
  float lastResidual = 0;
  // cur and lastResidual pass through the levels: the motion found on level 4 is the start for
  // level 3. A level that accepts no step leaves both as they were.
  for (int level = kCoarsestLevel; level >= kFinestLevel; --level) {
    reference->makePointCloud(level);
    // Only the finest level hands over pixel indices, because the tracked-pixel mask has level-3
    // size.
    const PointSet points{reference->pointPositions[level], reference->pointColourAndVariance[level],
                          level == kFinestLevel ? reference->pointPixelIndex[level] : nullptr,
                          reference->pointCount[level]};
    const bool plotResidual = plotTracking && level == kFinestLevel;
    if (optimizeLevel(points, frame, level, levelSchedule(level), plotResidual, true, cur, lastResidual) ==
        LevelOutcome::Diverged)
      return diverge();
  }

  finalResidual = lastResidual;
  if (plotTracking) Util::displayImage("TrackingResidual", debugImageResiduals);
  // The counts stem from a level-3 evaluation, hence the level-3 pixel count as the yardstick.
  trackingOk = !hasDiverged &&
               goodEnough(goodPointCount, badPointCount, frame->width(kFinestLevel) * frame->height(kFinestLevel));
  if (trackingOk) keyframe->framesTrackedCount.fetch_add(1);
  // Dividing by the visible share penalises small overlap: a residual of 20 with a share of 0.5 is
  // stored as 40. This and the pose are written even when trackingOk is false.
  frame->trackingResidual.store(finalResidual / usageShare);

  const Sophus::SE3f frameToReference = cur.inverse();
  // A Sophus similarity keeps its scale in the quaternion's length, so float rounding left in it
  // would show up as a scale other than 1.
  Eigen::Quaterniond rotation = frameToReference.unit_quaternion().cast<double>();
  rotation.normalize();
  frame->pose->setParent(keyframe->pose,
                         FramePoseStruct::Sim3(rotation, frameToReference.translation().cast<double>()));
  return frameToReference.cast<double>();
}

// ---------------------------------------------------------------------------
// Permanent reference

SE3Tracker::SE3 SE3Tracker::trackFrameOnPermaref(Frame* reference, Frame* frame, const SE3& referenceToFrame) {
  std::shared_lock<FrameUseLock> frameInUse = frame->getActiveLock();
  // Must be held for the whole alignment: points below holds raw pointers into the reference's
  // vectors.
  std::lock_guard<std::mutex> permaRefLock(reference->permaRefLock);
  hasDiverged = false;
  trackingOk = true;
  affineA = 1;
  affineB = 0;
  // Only the frame's size matters here; the reference contributes nothing but its points.
  if (!fitsTracker(frame)) return diverge();

  // The smallest of the three sizes keeps both arrays within bounds. An empty cloud warps no point
  // and so ends as diverged in optimizeLevel.
  const int count = std::min({reference->permaRefCount, static_cast<int>(reference->permaRefPositions.size()),
                              static_cast<int>(reference->permaRefColorVar.size())});
  const PointSet points{reference->permaRefPositions.data(), reference->permaRefColorVar.data(), nullptr, count};
  Sophus::SE3f cur = referenceToFrame.cast<float>();
  float lastResidual = 0;
  if (optimizeLevel(points, frame, kCoarsestLevel, quickSchedule(), false, false, cur, lastResidual) ==
      LevelOutcome::Diverged)
    return diverge();

  finalResidual = lastResidual;
  trackingOk = !hasDiverged && goodEnough(goodPointCount, badPointCount,
                                          frame->width(kCoarsestLevel) * frame->height(kCoarsestLevel));
  return cur.cast<double>();
}

float SE3Tracker::checkPermaRefOverlap(Frame* reference, const SE3& referenceToFrame) {
  std::lock_guard<std::mutex> permaRefLock(reference->permaRefLock);
  const int level = kCoarsestLevel;
  const int w = reference->width(level);
  const int h = reference->height(level);
  const float fxl = reference->fx(level), fyl = reference->fy(level);
  const float cxl = reference->cx(level), cyl = reference->cy(level);
  const Sophus::SE3f motion = referenceToFrame.cast<float>();
  const Eigen::Matrix3f R = motion.rotationMatrix();
  const Eigen::Vector3f t = motion.translation();

  const int count = std::min(reference->permaRefCount, static_cast<int>(reference->permaRefPositions.size()));
  float usage = 0;
  for (int i = 0; i < count; ++i) {
    const Eigen::Vector3f& p = reference->permaRefPositions[i];
    const Eigen::Vector3f W = R * p + t;
    const float u = (W[0] / W[2]) * fxl + cxl;
    const float v = (W[1] / W[2]) * fyl + cyl;
    // No image is sampled here, so points may lie nearer to the border than the residual
    // evaluation allows. A point at depth 2 that moves to depth 4 counts 0.5, one that moves to
    // depth 1 counts 1.
    if (u > 0 && v > 0 && u < w - 1 && v < h - 1) usage += std::min(p[2] / W[2], 1.0f);
  }
  usageShare = count > 0 ? usage / static_cast<float>(count) : 0.0f;
  return usageShare;
}

// ---------------------------------------------------------------------------
// Levenberg-Marquardt on one level

SE3Tracker::LevelOutcome SE3Tracker::optimizeLevel(const PointSet& points, Frame* frame, int level,
                                                   const LevelSchedule& schedule, bool plotResidual,
                                                   bool recordIteration, Sophus::SE3f& cur, float& lastResidual) {
  // The order is fixed: evaluate fills the buffers, the weights are computed from them, and the
  // normal equations need both.
  evaluate(points, frame, cur, level, plotResidual);
  if (tooFewWarped(level)) return LevelOutcome::Diverged;
  // The buffered residuals still use the former correction; the adopted one takes effect with the
  // next evaluation.
  if (useAffineLightningEstimation) adoptAffineFit();

  float lastErr = calcWeightsAndResidualSSE(cur);
  float lambda = schedule.initialDamping;
  for (int iteration = 0; static_cast<float>(iteration) < schedule.iterationLimit; ++iteration) {
    LGS6 ls;
    // The buffers belong to cur whenever this line is reached: an accepted step leaves its own
    // evaluation behind, while rejected ones retry with the same ls or end the level.
    calculateWarpUpdateSSE(ls);
    if (recordIteration) lastIteration = iteration;

    bool levelEnds = false;
    for (int incTry = 1;; ++incTry) {
      Eigen::Matrix<float, 6, 6> A = ls.A;
      // Damping scales the diagonal of a copy, so each retry starts from the undamped ls.A.
      A.diagonal() *= 1 + lambda;
      const Eigen::Matrix<float, 6, 1> inc = A.ldlt().solve(-ls.b);
      // A step that is not a number would warp no point; end the call here.
      if (!inc.allFinite()) return LevelOutcome::Diverged;

      const Sophus::SE3f next = Sophus::SE3f::exp(inc) * cur;
      evaluate(points, frame, next, level, plotResidual);
      // A single trial step that loses too many points ends the whole call, even if earlier steps
      // were accepted.
      if (tooFewWarped(level)) return LevelOutcome::Diverged;
      const float err = calcWeightsAndResidualSSE(next);

      // An error that is not a number compares false and counts as a rejected step.
      if (err < lastErr) {
        cur = next;
        if (useAffineLightningEstimation) adoptAffineFit();
        // With a ratio of 0.99, a drop from 100 to 99.5 gives 0.995 and ends the level, while a
        // drop to 90 goes on. The step itself is kept either way.
        if (err / lastErr > schedule.convergenceRatio) levelEnds = true;
        lastErr = err;
        lastResidual = err;
        // Small damping snaps to zero, which makes the next step a plain Gauss-Newton step; a
        // rejection brings it back at 0.2.
        lambda = lambda <= 0.2f ? 0.0f : lambda * settings.dampingDecrease;
        break;
      }
      // After a rejected step this short, more damping would only try still shorter ones.
      if (!(inc.dot(inc) > schedule.minStepSquared)) {
        levelEnds = true;
        break;
      }
      // Growth speeds up with the try number. With a base of 2 and damping 0, the first rejection
      // gives 0.2, the second 0.2 * 4 = 0.8, the third 0.8 * 8 = 6.4.
      lambda = lambda == 0 ? 0.2f
                           : static_cast<float>(lambda * std::pow(static_cast<double>(settings.dampingIncreaseBase),
                                                                  static_cast<double>(incTry)));
      // Damping without bound only shrinks the step towards zero.
      if (!std::isfinite(lambda)) {
        levelEnds = true;
        break;
      }
    }
    if (levelEnds) break;
  }
  // Convergence, a tiny step and the iteration limit all count as finished; cur is the last
  // accepted motion.
  return LevelOutcome::Finished;
}

float SE3Tracker::evaluate(const PointSet& points, Frame* frame, const Sophus::SE3f& referenceToFrame, int level,
                           bool plotResidual) {
  return calcResidualAndBuffers(points.positions, points.colourAndVariance, points.pixelIndex, points.count, frame,
                                referenceToFrame, level, plotResidual);
}

bool SE3Tracker::tooFewWarped(int level) const {
  // For a 640 x 480 tracker the level-3 limit is 48 of 4800 pixels, the level-4 limit 12 of 1200.
  return static_cast<float>(warpedCount) < 0.01f * static_cast<float>((width >> level) * (height >> level));
}

void SE3Tracker::adoptAffineFit() {
  // A reference without intensity spread has no fit; keep the correction in use.
  if (!std::isfinite(affineALastIteration) || !std::isfinite(affineBLastIteration)) return;
  affineA = affineALastIteration;
  affineB = affineBLastIteration;
}

SE3Tracker::LevelSchedule SE3Tracker::levelSchedule(int level) const {
  return LevelSchedule{settings.initialDamping[level], settings.minStepSquared[level],
                       settings.convergenceRatio[level], static_cast<float>(settings.iterationLimit[level])};
}

SE3Tracker::LevelSchedule SE3Tracker::quickSchedule() const {
  return LevelSchedule{settings.quickInitialDamping, settings.quickMinStepSquared, settings.quickConvergenceRatio,
                       settings.quickIterationLimit};
}

bool SE3Tracker::fitsTracker(const Frame* frame) const {
  return frame->width() == width && frame->height() == height;
}

SE3Tracker::SE3 SE3Tracker::diverge() {
  // Sets both flags together so that a diverged call never reads as good; callers return the
  // identity directly.
  hasDiverged = true;
  trackingOk = false;
  return SE3();
}

}  // namespace velan

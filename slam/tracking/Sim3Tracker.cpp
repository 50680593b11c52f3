// The tracking call of Sim3Tracker: Levenberg-Marquardt on the 7-parameter
// normal equations, coarse to fine, and its failure rules.
#include "slam/tracking/Sim3Tracker.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <Eigen/Cholesky>

#include "slam/frames/Frame.h"
#include "slam/tracking/LGS.h"
#include "slam/Settings.h"
#include "slam/tracking/TrackingReference.h"

namespace velan {

// Members are initialised in their declared order, so KInv has to stay declared ahead of fxi, fyi,
// cxi and cyi, which read it.
Sim3Tracker::Sim3Tracker(int w, int h, const Eigen::Matrix3f& k)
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
  // One entry per level-0 pixel.
  const std::size_t n = static_cast<std::size_t>(bufferCapacity);
  for (Buffer* b : {&bufResidualP, &bufDx, &bufDy, &bufX, &bufY, &bufZ, &bufD, &bufResidualD, &bufIdepthVar,
                    &bufFrameIdepthVar, &bufWeightP, &bufWeightD, &bufHuberWeight, &bufWeightVP, &bufWeightVD})
    b->resize(n);
  for (cv::Mat* image : {&debugImageResiduals, &debugImageDepthResiduals, &debugImageOldImageWarped,
                         &debugImageOldImageSource, &debugImageHuberWeight, &debugImageDepthWeight,
                         &debugImagePhotometricWeight, &debugImageWeightedResP, &debugImageWeightedResD,
                         &debugImageWeights, &debugImageSecondFrame, &debugImageDepthVarWeights, &debugImageCleared})
    image->create(height, width, CV_8UC3);
}

Sim3Tracker::~Sim3Tracker() = default;

// The buffers are resized only in the constructor, so these pointers last as long as the tracker,
// but the next evaluation overwrites what they show. The count is a copy and does not follow later
// warps.
Sim3Tracker::WarpedBuffers Sim3Tracker::warpedBuffers() const {
  return WarpedBuffers{bufResidualP.data(), bufResidualD.data(), bufDx.data(),        bufDy.data(),
                       bufX.data(),         bufY.data(),         bufZ.data(),         bufD.data(),
                       bufIdepthVar.data(), bufFrameIdepthVar.data(), bufWeightP.data(), bufWeightD.data(),
                       warpedCount};
}

// The search runs on the inverse motion, reference to frame, so the estimate is inverted on entry
// and the result on return. The shared lock is held until the call returns.
Sim3Tracker::Sim3 Sim3Tracker::trackFrameSim3(TrackingReference* reference, Frame* frame,
                                              const Sim3& frameToReference_initialEstimate, int startLevel,
                                              int finalLevel) {
  std::shared_lock<FrameUseLock> frameInUse = frame->getActiveLock();
  hasDiverged = false;
  affineA = 1;
  affineB = 0;
  // The null test comes first because fitsTracker dereferences its argument.
  if (reference->keyframe == nullptr || !fitsTracker(reference->keyframe) || !fitsTracker(frame) ||
      !frame->hasIDepthBeenSet())
    return diverge();
  startLevel = std::min(startLevel, PYRAMID_LEVELS - 1);
  finalLevel = std::max(finalLevel, 0);

  Sophus::Sim3d cur = frameToReference_initialEstimate.inverse();
  Sim3ResidualSummary finalSummary;
  // True while ls7 was built at cur; accepting a step makes it stale.
  bool upToDate = false;
  LGS7 ls7;

  for (int level = startLevel; level >= finalLevel; --level) {
    if (settings.iterationLimit[level] == 0) continue;
    reference->makePointCloud(level);
    calcSim3Buffers(reference, frame, cur.cast<float>(), level);
    if (tooFewWarped(level)) return diverge();

    Sim3ResidualSummary lastErr = calcSim3WeightsAndResidualSSE(cur.cast<float>());
    // The residual at cur, also when no step of the level is accepted.
    finalSummary = lastErr;
    if (plotSim3TrackingIterationInfo) calcSim3Buffers(reference, frame, cur.cast<float>(), level, true);
    if (useAffineLightningEstimation) {
      affineA = affineALastIteration;
      affineB = affineBLastIteration;
    }
    float lambda = settings.initialDamping[level];
    upToDate = false;

    bool levelEnds = false;
    for (int iteration = 0; iteration < settings.iterationLimit[level] && !levelEnds; ++iteration) {
      // Reads the buffers and weights of the latest evaluation, which at this point is the one at
      // cur: an iteration is followed by another only after an accepted step.
      calcSim3LGSSSE(ls7);
      upToDate = true;
      lastIteration = iteration;

      for (int incTry = 1;; ++incTry) {
        // Works on a scaled copy, so each retry damps the original diagonal afresh and ls7.A stays
        // undivided for sim3Information.
        Matrix7f A = ls7.A / static_cast<float>(ls7.termCount);
        const Eigen::Matrix<float, 7, 1> b = -ls7.b / static_cast<float>(ls7.termCount);
        A.diagonal() *= 1 + lambda;
        const Eigen::Matrix<float, 7, 1> inc = A.ldlt().solve(b);
        const float step = inc.dot(inc);
        // Phrased as a negation so that a step that is not a number is caught too.
        if (!(step >= 0 && step < 1)) {
          sim3Information.setZero();
          return Sim3();
        }

        const Sophus::Sim3d next = Sophus::Sim3d::exp(inc.cast<double>()) * cur;
        // Overwrites the buffers with the trial motion. After a rejection they no longer match
        // cur, but ls7 still does, so retries change only lambda.
        calcSim3Buffers(reference, frame, next.cast<float>(), level);
        if (tooFewWarped(level)) return diverge();
        const Sim3ResidualSummary err = calcSim3WeightsAndResidualSSE(next.cast<float>());
        if (plotSim3TrackingIterationInfo) calcSim3Buffers(reference, frame, next.cast<float>(), level, true);

        if (err.mean < lastErr.mean) {
          cur = next;
          upToDate = false;
          // Only an accepted motion hands on its intensity fit; a rejected trial leaves the
          // correction alone.
          if (useAffineLightningEstimation) {
            affineA = affineALastIteration;
            affineB = affineBLastIteration;
          }
          // A small gain ends the level: with a ratio of 0.99, a mean falling from 10 to 9.95
          // gives 0.995 and stops.
          if (err.mean / lastErr.mean > settings.convergenceRatio[level]) levelEnds = true;
          finalSummary = lastErr = err;
          lambda = lambda <= 0.2f ? 0.0f : lambda * settings.dampingDecrease;
          break;
        }
        if (!(step > settings.minStepSquared[level])) {
          levelEnds = true;
          break;
        }
        // Growth speeds up with each rejection: from 0 and with a base of 2, lambda becomes 0.2,
        // then 0.2 * 4 = 0.8, then 0.8 * 8 = 6.4.
        lambda = lambda == 0 ? 0.2f
                             : static_cast<float>(lambda * std::pow(static_cast<double>(settings.dampingIncreaseBase),
                                                                    static_cast<double>(incTry)));
        // Damping without bound only shrinks the step towards zero.
        if (!std::isfinite(lambda)) {
          levelEnds = true;
          break;
        }
      }
    }
  }

  // Reached when the last step was accepted or no iteration ran; the equations and residuals are
  // then rebuilt at cur on finalLevel.
  if (!upToDate) {
    reference->makePointCloud(finalLevel);
    calcSim3Buffers(reference, frame, cur.cast<float>(), finalLevel);
    finalSummary = calcSim3WeightsAndResidualSSE(cur.cast<float>());
    calcSim3LGSSSE(ls7);
  }
  sim3Information = ls7.A;

  if (!(cur.scale() > 0)) return diverge();
  finalResidual = finalSummary.mean;
  finalDepthResidual = finalSummary.meanDepth;
  finalPhotometricResidual = finalSummary.meanPhotometric;
  return cur.inverse();
}

// At 640 x 480, level 3 has 80 x 60 pixels and needs about 24 points; level 4 would need only 6,
// so the floor of 10 decides.
bool Sim3Tracker::tooFewWarped(int level) const {
  return static_cast<double>(width >> level) * 0.005 * static_cast<double>(height >> level) > warpedCount ||
         warpedCount < 10;
}

// Compares level-0 sizes only, not the camera matrix.
bool Sim3Tracker::fitsTracker(const Frame* frame) const {
  return frame->width() == width && frame->height() == height;
}

Sim3Tracker::Sim3 Sim3Tracker::diverge() {
  hasDiverged = true;
  return Sim3();
}

}  // namespace velan

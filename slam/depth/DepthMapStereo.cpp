// Stereo observation: every gradient pixel of the keyframe is searched along
// its epipolar line in a reference frame; the match creates a hypothesis or
// is fused into the existing one like a one-dimensional Kalman filter.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "slam/depth/DepthMap.h"
#include "slam/depth/DepthMapConstants.h"
#include "slam/frames/Frame.h"
#include "slam/Settings.h"
#include "slam/util/CpuDispatch.h"

namespace velan {

using namespace depthmap;

namespace {
// Debug colours of the hypothesis-handling image (three bytes in image order).
const cv::Vec3b kColourMaskSkipped(255, 0, 0);
const cv::Vec3b kColourCreated(255, 255, 255);
const cv::Vec3b kColourNoFrameYet(0, 255, 0);
const cv::Vec3b kColourOutOfImage(0, 0, 255);
const cv::Vec3b kColourAmbiguous(255, 0, 255);
const cv::Vec3b kColourBadMatch(0, 0, 0);
const cv::Vec3b kColourInconsistent(255, 255, 0);
const cv::Vec3b kColourUpdated(0, 255, 255);

// For failed searches: both callers handle kMatch separately. Outcomes not named here,
// kErrorTooLarge among them, share the bad-match colour.
const cv::Vec3b& colourOfFailure(DepthMap::StereoOutcome outcome) {
  if (outcome == DepthMap::StereoOutcome::kOutOfImage) return kColourOutOfImage;
  if (outcome == DepthMap::StereoOutcome::kAmbiguous) return kColourAmbiguous;
  return kColourBadMatch;
}

// Rows per job of the observation: the cost of a row varies a lot with its
// gradient pixels, so small jobs keep the four workers finishing together.
constexpr int kChunkRows = 4;
}  // namespace

void DepthMap::observeDepth() {
  // Both counters are read once before the jobs start, so all rows work out their waiting times
  // from the same values.
  mappedFramesTracked = mappedKeyframe->framesTrackedCount.load();
  mappedDepthUpdates = mappedKeyframe->depthUpdatesCount.load();
  rowWorkers.reduce([this](int first, int end, RunningStats* stats) { observeDepthRow(first, end, stats); }, 3,
                    height - 3, kChunkRows);
}

// Joins observation, snapshot and integral row sums in one pass. A chunk can be copied as soon as
// it is observed because observeDepthRow changes no hypothesis outside its own rows.
void DepthMap::observeDepthAndSnapshot() {
  mappedFramesTracked = mappedKeyframe->framesTrackedCount.load();
  mappedDepthUpdates = mappedKeyframe->depthUpdatesCount.load();
  // The rows the observation leaves alone first.
  const int observedFirst = std::min(3, height), observedEnd = std::max(observedFirst, height - 3);
  takeSnapshotRows(0, observedFirst, snapshot);
  // With height 4 both bounds are 3, so rows 0 to 2 and row 3 are still copied once each.
  takeSnapshotRows(observedEnd, height, snapshot);
  buildRegIntegralBufferRow1(0, observedFirst, &runningStats);
  buildRegIntegralBufferRow1(observedEnd, height, &runningStats);
  rowWorkers.reduce(
      [this](int first, int end, RunningStats* stats) {
        observeDepthRow(first, end, stats);
        takeSnapshotRows(first, end, snapshot);
        buildRegIntegralBufferRow1(first, end, stats);
      },
      observedFirst, observedEnd, kChunkRows);
  // Has to follow the jobs: each row adds the finished row above it, which may belong to another
  // chunk.
  sumRegIntegralColumns();
}

VELAN_AVX2_CLONES void DepthMap::observeDepthRow(int yMin, int yMax, RunningStats* stats) {
  const float* keyframeMaxGradients = mappedKeyframeMaxGradients;
  for (int y = yMin; y < yMax; ++y) {
    for (int x = 3; x < width - 3; ++x) {
      const int index = x + y * width;
      DepthMapPixelHypothesis& target = hypotheses[index];
      if (keyframeMaxGradients[index] < minUseGrad) {
        // A pixel with too little gradient loses its hypothesis but keeps its blacklist count.
        target.valid = false;
        continue;
      }
      // Counts 0 and -1 are still observed; from -2 on the pixel is passed over, even if it holds
      // a valid hypothesis.
      if (target.blacklistCount < DepthMapPixelHypothesis::kBlacklistedBelow) continue;
      if (!target.valid)
        observeDepthCreate(x, y, index, stats);
      else
        observeDepthUpdate(x, y, index, keyframeMaxGradients, stats);
    }
  }
}

bool DepthMap::skippedByTrackedPixelMask(const StereoReference& reference, int x, int y) const {
  // One mask entry covers 8x8 pixels: at width 640, pixel (21, 10) reads entry 2 + 80 * 1 = 82.
  // Without a mask no pixel is skipped.
  return reference.trackedPixelMask != nullptr && reference.trackedPixelMask[(x >> 3) + (width >> 3) * (y >> 3)] == 0;
}

void DepthMap::paintHandling(int x, int y, const cv::Vec3b& colour) {
  if (plotStereoImages && !debugHypothesisHandling.empty()) debugHypothesisHandling.at<cv::Vec3b>(y, x) = colour;
}

VELAN_AVX2_CLONES bool DepthMap::observeDepthCreate(int x, int y, int index, RunningStats* stats) {
  DepthMapPixelHypothesis& target = hypotheses[index];
  const StereoReference& reference = mappedKeyframeReactivated ? lastStereoFrame : firstStereoFrame;
  if (skippedByTrackedPixelMask(reference, x, y)) {
    paintHandling(x, y, kColourMaskSkipped);
    return false;
  }
  float epx, epy;
  if (!makeAndCheckEPL(x, y, reference.frame, &epx, &epy, stats)) return false;

  // With no estimate to start from, the whole range from 0 is searched around 1, the mean inverse
  // depth that normalizeScale sets.
  const LineStereoResult r = doLineStereo(static_cast<float>(x), static_cast<float>(y), epx, epy, 0.0f, 1.0f,
                                          kMaxSearchIdepth, reference.frame, reference.image);
  // Two such failures take a fresh pixel from 0 to -2, where observeDepthRow stops trying it.
  // Leaving the image does not count against it.
  if (r.outcome == StereoOutcome::kErrorTooLarge || r.outcome == StereoOutcome::kAmbiguous) target.blacklistCount--;
  if (r.outcome != StereoOutcome::kMatch) {
    paintHandling(x, y, colourOfFailure(r.outcome));
    return false;
  }
  if (r.variance > kMaxVariance) return false;

  // The assignment also resets the blacklist count and the skip id to 0. The smoothed values are
  // -1 until smoothing runs, which must happen before observeDepthUpdate searches around them.
  target = DepthMapPixelHypothesis(awayFromZero(r.idepth), r.variance, kValidityNew);
  paintHandling(x, y, kColourCreated);
  return true;
}

VELAN_AVX2_CLONES bool DepthMap::observeDepthUpdate(int x, int y, int index, const float* keyframeMaxGradients,
                                                    RunningStats* stats) {
  DepthMapPixelHypothesis& target = hypotheses[index];

  const StereoReference* reference = &lastStereoFrame;
  if (!mappedKeyframeReactivated) {
    // Turns a frame id into an index: with offset 100, a skip id of 103.5 gives 3. An index past
    // the end means that frame has not arrived; a negative one falls back to the first frame.
    const int k = static_cast<int>(target.stereoSkipUntilId) - stereoFramesIdOffset;
    if (k >= static_cast<int>(stereoFramesById.size())) {
      paintHandling(x, y, kColourNoFrameYet);
      return false;
    }
    reference = k < 0 ? &firstStereoFrame : &stereoFramesById[k];
  }
  if (skippedByTrackedPixelMask(*reference, x, y)) {
    paintHandling(x, y, kColourMaskSkipped);
    return false;
  }
  float epx, epy;
  if (!makeAndCheckEPL(x, y, reference->frame, &epx, &epy, stats)) return false;

  // The search spans two standard deviations either side: a smoothed value of 1 with variance 0.01
  // gives 0.8 to 1.2.
  const float sv = std::sqrt(target.smoothedIdepthVar);
  const float minIdepth = std::max(0.0f, target.smoothedIdepth - 2 * sv);
  const float maxIdepth = std::min(kMaxSearchIdepth, target.smoothedIdepth + 2 * sv);
  stats->counters[RunningStats::kUpdateAttempts]++;

  const LineStereoResult r = doLineStereo(static_cast<float>(x), static_cast<float>(y), epx, epy, minIdepth,
                                          target.smoothedIdepth, maxIdepth, reference->frame, reference->image);

  if (r.outcome == StereoOutcome::kAmbiguous) {
    // An ambiguous match costs confidence and may end the hypothesis.
    paintHandling(x, y, kColourAmbiguous);
    // Drops any waiting time, so the next attempt may start from the first stereo frame again.
    target.stereoSkipUntilId = 0;
    target.validityCount = std::max(0, target.validityCount - kValidityStep);
    target.idepthVar *= kVarianceGrowthFailed;
    if (target.idepthVar > kMaxVariance) {
      target.valid = false;
      target.blacklistCount--;
    }
    return false;
  }
  // Every other failure leaves the hypothesis as it is.
  if (r.outcome != StereoOutcome::kMatch) {
    paintHandling(x, y, colourOfFailure(r.outcome));
    return false;
  }
  const float resultIdepth = r.idepth, resultVar = r.variance, resultEplLength = r.eplLength;

  const float difference = resultIdepth - target.smoothedIdepth;
  // The squared gap is held against the sum of both variances: a gap of 0.3 with variances of 0.04
  // each fails, as 0.09 > 0.08. A failure widens the variance but, unlike an ambiguous match,
  // leaves validity and blacklist counts alone.
  if (difference * difference > resultVar + target.smoothedIdepthVar) {
    paintHandling(x, y, kColourInconsistent);
    target.idepthVar *= kVarianceGrowthFailed;
    if (target.idepthVar > kMaxVariance) target.valid = false;
    return false;
  }

  // Fusion of the prediction (slightly less certain than before) with the
  // new observation.
  const float predictedVar = target.idepthVar * kVarianceGrowthPrediction;
  // w is the share of the old estimate. With resultVar 0.01 and predictedVar 0.03 it is 0.25, so
  // the observation counts for 0.75 and the fused variance is 0.0075.
  const float w = resultVar / (resultVar + predictedVar);
  // Fusion updates the raw value, although the search and the test above used the smoothed one;
  // the smoothed fields change at the next smoothing pass.
  target.idepth = awayFromZero((1 - w) * resultIdepth + w * target.idepth);
  // The minimum keeps a very uncertain observation from raising the variance through the
  // prediction's growth.
  target.idepthVar = std::min(target.idepthVar, predictedVar * w);
  target.validityCount += kValidityStep;
  // Stronger gradients may gather more confidence: the ceiling is the base at gradient 0 and base
  // plus span at 255.
  const float validityCeiling = kValidityCeilingBase + kValidityCeilingSpan * keyframeMaxGradients[index] / 255.0f;
  if (target.validityCount > validityCeiling) target.validityCount = static_cast<int>(validityCeiling);

  // On a short baseline the next frames add little: wait for a later one.
  if (resultEplLength < kMinEplLength) {
    // Waits roughly as many frames as the keyframe has tracked per depth update, at least 3: 60
    // tracked and 5 updates give 60 / 10 = 6. The added 5 also keeps the divisor above zero before
    // the first update.
    float skip = std::max(3.0f, mappedFramesTracked / static_cast<float>(mappedDepthUpdates + 5));
    // Adds 0 or 1 by the parity of the length in ten-thousandths, which spreads pixels of similar
    // length over different frames.
    skip += static_cast<float>(static_cast<int>(resultEplLength * 10000) % 2);
    if (resultEplLength < 0.5f * kMinEplLength) skip *= 3;
    target.stereoSkipUntilId = reference->frame->id() + skip;
  }
  paintHandling(x, y, kColourUpdated);
  return true;
}

// Rejects a pixel whose epipolar line is too short or whose gradient has too little strength or
// alignment along it. The unit direction is written on success alone, and the pixel must lie
// inside the border because its four neighbours are read.
VELAN_AVX2_CLONES bool DepthMap::makeAndCheckEPL(int x, int y, const Frame* reference, float* epxn, float* epyn,
                                                 RunningStats* /*stats*/) const {
  const int index = x + y * width;
  const Eigen::Vector3f& t = reference->frameToKfT;
  // Direction of the epipolar line at (x, y), away from the epipole (the
  // reference camera's centre seen from the keyframe) for a forward baseline.
  const float epx = -fx * t[0] + t[2] * (x - cx);
  const float epy = -fy * t[1] + t[2] * (y - cy);
  // A NaN would make the comparisons below false and so pass them all.
  if (std::isnan(epx + epy)) return false;

  const float eplLengthSquared = epx * epx + epy * epy;
  if (eplLengthSquared < kMinEplLengthSquared) return false;

  const float* image = mappedKeyframeImage;
  const float gx = image[index + 1] - image[index - 1];
  const float gy = image[index + width] - image[index - width];
  const float along = gx * epx + gy * epy;
  // The squared gradient component along the line: gradient (3, 4) on line (2, 0) gives 6 * 6 / 4
  // = 9. Without change along the line, shifted positions look alike and cannot be told apart.
  const float eplGradSquared = along * along / eplLengthSquared;
  if (eplGradSquared < kMinEplGradSquared) return false;
  // This ratio is the squared cosine of the angle between gradient and line, 9 / 25 = 0.36 in the
  // same example, so it tests direction regardless of strength.
  if (eplGradSquared / (gx * gx + gy * gy) < kMinEplAngleSquared) return false;

  const float length = std::sqrt(eplLengthSquared);
  *epxn = epx / length;
  *epyn = epy / length;
  return true;
}

}  // namespace velan

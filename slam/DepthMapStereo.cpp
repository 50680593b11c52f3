// Stereo observation: every gradient pixel of the keyframe is searched along
// its epipolar line in a reference frame; the match creates a hypothesis or
// is fused into the existing one like a one-dimensional Kalman filter.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "slam/DepthMap.h"
#include "slam/DepthMapConstants.h"
#include "slam/Frame.h"
#include "slam/Interpolation.h"
#include "slam/Settings.h"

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

const cv::Vec3b& colourOfFailure(float error) {
  if (error == -1) return kColourOutOfImage;
  if (error == -2) return kColourAmbiguous;
  return kColourBadMatch;
}

// Two values cross when exactly one of them is negative.
bool cross(float a, float b) { return (a < 0) != (b < 0); }
}  // namespace

void DepthMap::observeDepth() {
  mappedFramesTracked = mappedKeyframe->framesTrackedCount.load();
  mappedDepthUpdates = mappedKeyframe->depthUpdatesCount.load();
  rowWorkers.reduce([this](int first, int end, RunningStats* stats) { observeDepthRow(first, end, stats); }, 3,
                    height - 3, 10);
}

void DepthMap::observeDepthRow(int yMin, int yMax, RunningStats* stats) {
  const float* keyframeMaxGradients = mappedKeyframeMaxGradients;
  for (int y = yMin; y < yMax; ++y) {
    for (int x = 3; x < width - 3; ++x) {
      const int index = x + y * width;
      DepthMapPixelHypothesis& target = hypotheses[index];
      if (keyframeMaxGradients[index] < minUseGrad) {
        target.valid = false;
        continue;
      }
      if (target.blacklistCount < DepthMapPixelHypothesis::kBlacklistedBelow) continue;
      if (!target.valid)
        observeDepthCreate(x, y, index, stats);
      else
        observeDepthUpdate(x, y, index, keyframeMaxGradients, stats);
    }
  }
}

bool DepthMap::skippedByTrackedPixelMask(const StereoReference& reference, int x, int y) const {
  return reference.trackedPixelMask != nullptr && reference.trackedPixelMask[(x >> 3) + (width >> 3) * (y >> 3)] == 0;
}

void DepthMap::paintHandling(int x, int y, const cv::Vec3b& colour) {
  if (plotStereoImages && !debugHypothesisHandling.empty()) debugHypothesisHandling.at<cv::Vec3b>(y, x) = colour;
}

bool DepthMap::observeDepthCreate(int x, int y, int index, RunningStats* stats) {
  DepthMapPixelHypothesis& target = hypotheses[index];
  const StereoReference& reference = mappedKeyframeReactivated ? lastStereoFrame : firstStereoFrame;
  if (skippedByTrackedPixelMask(reference, x, y)) {
    paintHandling(x, y, kColourMaskSkipped);
    return false;
  }
  float epx, epy;
  if (!makeAndCheckEPL(x, y, reference.frame, &epx, &epy, stats)) return false;

  float resultIdepth, resultVar, resultEplLength;
  const float error = doLineStereo(static_cast<float>(x), static_cast<float>(y), epx, epy, 0.0f, 1.0f, kMaxSearchIdepth,
                                   reference.frame, reference.image, resultIdepth, resultVar, resultEplLength, stats);
  if (error == -3 || error == -2) target.blacklistCount--;
  if (error < 0 || resultVar > kMaxVariance) {
    if (error < 0) paintHandling(x, y, colourOfFailure(error));
    return false;
  }

  target = DepthMapPixelHypothesis(awayFromZero(resultIdepth), resultVar, kValidityNew);
  paintHandling(x, y, kColourCreated);
  return true;
}

bool DepthMap::observeDepthUpdate(int x, int y, int index, const float* keyframeMaxGradients, RunningStats* stats) {
  DepthMapPixelHypothesis& target = hypotheses[index];

  const StereoReference* reference = &lastStereoFrame;
  if (!mappedKeyframeReactivated) {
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

  const float sv = std::sqrt(target.smoothedIdepthVar);
  const float minIdepth = std::max(0.0f, target.smoothedIdepth - 2 * sv);
  const float maxIdepth = std::min(kMaxSearchIdepth, target.smoothedIdepth + 2 * sv);
  stats->counters[RunningStats::kUpdateAttempts]++;

  float resultIdepth, resultVar, resultEplLength;
  const float error =
      doLineStereo(static_cast<float>(x), static_cast<float>(y), epx, epy, minIdepth, target.smoothedIdepth, maxIdepth,
                   reference->frame, reference->image, resultIdepth, resultVar, resultEplLength, stats);

  if (error == -2) {
    // An ambiguous match costs confidence and may end the hypothesis.
    paintHandling(x, y, kColourAmbiguous);
    target.stereoSkipUntilId = 0;
    target.validityCount = std::max(0, target.validityCount - kValidityStep);
    target.idepthVar *= kVarianceGrowthFailed;
    if (target.idepthVar > kMaxVariance) {
      target.valid = false;
      target.blacklistCount--;
    }
    return false;
  }
  // -1, -3, -4 leave the hypothesis as it is. Any other negative value is
  // treated the same way: a sub-pixel refinement past the last searched step
  // can bring the error below zero.
  if (error < 0) {
    paintHandling(x, y, colourOfFailure(error));
    return false;
  }

  const float difference = resultIdepth - target.smoothedIdepth;
  if (difference * difference > resultVar + target.smoothedIdepthVar) {
    paintHandling(x, y, kColourInconsistent);
    target.idepthVar *= kVarianceGrowthFailed;
    if (target.idepthVar > kMaxVariance) target.valid = false;
    return false;
  }

  // Fusion of the prediction (slightly less certain than before) with the
  // new observation.
  const float predictedVar = target.idepthVar * kVarianceGrowthPrediction;
  const float w = resultVar / (resultVar + predictedVar);
  target.idepth = awayFromZero((1 - w) * resultIdepth + w * target.idepth);
  target.idepthVar = std::min(target.idepthVar, predictedVar * w);
  target.validityCount += kValidityStep;
  const float validityCeiling = kValidityCeilingBase + kValidityCeilingSpan * keyframeMaxGradients[index] / 255.0f;
  if (target.validityCount > validityCeiling) target.validityCount = static_cast<int>(validityCeiling);

  // On a short baseline the next frames add little: wait for a later one.
  if (resultEplLength < kMinEplLength) {
    float skip = std::max(3.0f, mappedFramesTracked / static_cast<float>(mappedDepthUpdates + 5));
    skip += static_cast<float>(static_cast<int>(resultEplLength * 10000) % 2);
    if (resultEplLength < 0.5f * kMinEplLength) skip *= 3;
    target.stereoSkipUntilId = reference->frame->id() + skip;
  }
  paintHandling(x, y, kColourUpdated);
  return true;
}

bool DepthMap::makeAndCheckEPL(int x, int y, const Frame* reference, float* epxn, float* epyn,
                               RunningStats* /*stats*/) const {
  const int index = x + y * width;
  const Eigen::Vector3f& t = reference->frameToKfT;
  // Direction of the epipolar line at (x, y), away from the epipole (the
  // reference camera's centre seen from the keyframe) for a forward baseline.
  const float epx = -fx * t[0] + t[2] * (x - cx);
  const float epy = -fy * t[1] + t[2] * (y - cy);
  if (std::isnan(epx + epy)) return false;

  const float eplLengthSquared = epx * epx + epy * epy;
  if (eplLengthSquared < kMinEplLengthSquared) return false;

  const float* image = mappedKeyframeImage;
  const float gx = image[index + 1] - image[index - 1];
  const float gy = image[index + width] - image[index - width];
  const float along = gx * epx + gy * epy;
  const float eplGradSquared = along * along / eplLengthSquared;
  if (eplGradSquared < kMinEplGradSquared) return false;
  if (eplGradSquared / (gx * gx + gy * gy) < kMinEplAngleSquared) return false;

  const float length = std::sqrt(eplLengthSquared);
  *epxn = epx / length;
  *epyn = epy / length;
  return true;
}

void DepthMap::drawStereoLine(float closeX, float closeY, float farX, float farY, float best, float gradAlongLine) {
  std::lock_guard<std::mutex> lock(debugDrawLock);
  if (debugStereoLines.empty() || std::rand() % 5 != 0) return;
  const float f = 255.0f * best / (1300.0f + 20.0f * std::sqrt(gradAlongLine));
  cv::line(debugStereoLines, cv::Point(cvRound(closeX), cvRound(closeY)), cv::Point(cvRound(farX), cvRound(farY)),
           cv::Scalar(f, 255 - f, 0), 1, cv::LINE_8);
}

float DepthMap::doLineStereo(float u, float v, float epxn, float epyn, float minIdepth, float priorIdepth,
                             float maxIdepth, const Frame* reference, const float* referenceImage, float& resultIdepth,
                             float& resultVar, float& resultEplLength, RunningStats* /*stats*/) {
  // Keyframe ray, its image in the reference at infinity, and the ratio of
  // the point's depth in the reference to its depth in the keyframe at the
  // prior inverse depth: the keyframe samples are spaced by it so that they
  // match one-pixel steps in the reference.
  const Eigen::Vector3f KinvP(fxi * u + cxi, fyi * v + cyi, 1.0f);
  const Eigen::Vector3f pInf = reference->kfToFrameKR * KinvP;
  const Eigen::Vector3f& Kt = reference->kfToFrameKt;
  const Eigen::Vector3f pReal = pInf / priorIdepth + Kt;
  const float rescale = pReal[2] * priorIdepth;

  const float firstX = u - 2 * epxn * rescale, firstY = v - 2 * epyn * rescale;
  const float lastX = u + 2 * epxn * rescale, lastY = v + 2 * epyn * rescale;
  const bool samplesInside = firstX > 0 && firstX < width - 2 && firstY > 0 && firstY < height - 2 && lastX > 0 &&
                             lastX < width - 2 && lastY > 0 && lastY < height - 2;
  if (!samplesInside) return -1;
  if (!(rescale > kRescaleMin && rescale < kRescaleMax)) return -1;

  const float* kfImage = mappedKeyframeImage;
  const float real[5] = {
      getInterpolatedElement(kfImage, firstX, firstY, width),
      getInterpolatedElement(kfImage, u - epxn * rescale, v - epyn * rescale, width),
      getInterpolatedElement(kfImage, u, v, width),
      getInterpolatedElement(kfImage, u + epxn * rescale, v + epyn * rescale, width),
      getInterpolatedElement(kfImage, lastX, lastY, width),
  };  // real[k + 2] is sample k

  // The segment of inverse depths [minIdepth, maxIdepth] in the reference;
  // the near end stays in front of the reference camera.
  Eigen::Vector3f pClose = pInf + Kt * maxIdepth;
  if (pClose[2] < kMinPointDepth) {
    maxIdepth = (kMinPointDepth - pInf[2]) / Kt[2];
    pClose = pInf + Kt * maxIdepth;
  }
  pClose /= pClose[2];
  Eigen::Vector3f pFar = pInf + Kt * minIdepth;
  if (pFar[2] < kMinPointDepth || maxIdepth < minIdepth) return -1;
  pFar /= pFar[2];

  if (std::isnan(pFar[0] + pClose[0])) return -4;
  float incX = pClose[0] - pFar[0];
  float incY = pClose[1] - pFar[1];
  const float eplLength = std::sqrt(incX * incX + incY * incY);
  if (!(eplLength > 0) || std::isinf(eplLength)) return -4;

  if (eplLength > kMaxEplLength) {
    pClose[0] = pFar[0] + incX * kMaxEplLength / eplLength;
    pClose[1] = pFar[1] + incY * kMaxEplLength / eplLength;
  }
  incX /= eplLength;
  incY /= eplLength;
  // One step beyond both ends, and at least the shortest segment.
  pFar[0] -= incX;
  pFar[1] -= incY;
  pClose[0] += incX;
  pClose[1] += incY;
  if (eplLength < kMinEplLength) {
    const float pad = (kMinEplLength - eplLength) / 2.0f;
    pFar[0] -= incX * pad;
    pFar[1] -= incY * pad;
    pClose[0] += incX * pad;
    pClose[1] += incY * pad;
  }

  // Both ends keep a margin to the border; the near end may be pulled back
  // along the line as long as a long enough segment is left.
  const float lowX = kBorderMargin, highX = width - kBorderMargin;
  const float lowY = kBorderMargin, highY = height - kBorderMargin;
  if (pFar[0] <= lowX || pFar[0] >= highX || pFar[1] <= lowY || pFar[1] >= highY) return -1;
  if (pClose[0] <= lowX || pClose[0] >= highX || pClose[1] <= lowY || pClose[1] >= highY) {
    // Moved onto the band's edge exactly, which then counts as inside.
    if (pClose[0] <= lowX || pClose[0] >= highX) {
      const float edge = pClose[0] <= lowX ? lowX : highX;
      pClose[1] += (edge - pClose[0]) / incX * incY;
      pClose[0] = edge;
    }
    if (pClose[1] <= lowY || pClose[1] >= highY) {
      const float edge = pClose[1] <= lowY ? lowY : highY;
      pClose[0] += (edge - pClose[1]) / incY * incX;
      pClose[1] = edge;
    }
    const float dx = pClose[0] - pFar[0], dy = pClose[1] - pFar[1];
    const bool outside = !(pClose[0] >= lowX && pClose[0] <= highX && pClose[1] >= lowY && pClose[1] <= highY);
    if (outside || std::sqrt(dx * dx + dy * dy) < kMinEplLengthCropped) return -1;
  }

  // Search from the far end to the near end for the best match of the five
  // samples, with the errors and difference products around it for the
  // sub-pixel step.
  float ref[5];  // ref[k + 2]: reference value at cursor + k * inc
  ref[0] = getInterpolatedElement(referenceImage, pFar[0] - 2 * incX, pFar[1] - 2 * incY, width);
  ref[1] = getInterpolatedElement(referenceImage, pFar[0] - incX, pFar[1] - incY, width);
  ref[2] = getInterpolatedElement(referenceImage, pFar[0], pFar[1], width);
  ref[3] = getInterpolatedElement(referenceImage, pFar[0] + incX, pFar[1] + incY, width);

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float cursorX = pFar[0], cursorY = pFar[1];
  int step = 0;
  float best = inf, second = inf;
  int bestStep = -1, secondStep = -1;
  float bestX = 0, bestY = 0;
  float errPre = nan, errPost = nan, diffPre = nan, diffPost = nan;
  bool bestIsLastStep = false;
  float previousError = -1;
  float previous[5] = {0, 0, 0, 0, 0};

  do {
    ref[4] = getInterpolatedElement(referenceImage, cursorX + 2 * incX, cursorY + 2 * incY, width);
    float current[5];
    float error = 0;
    float dotWithPrevious = 0;
    for (int k = 0; k < 5; ++k) {
      current[k] = ref[k] - real[k];
      error += current[k] * current[k];
      dotWithPrevious += current[k] * previous[k];
    }

    if (error < best) {
      second = best;
      secondStep = bestStep;
      best = error;
      bestStep = step;
      errPre = previousError;
      diffPre = dotWithPrevious;
      errPost = -1;
      diffPost = -1;
      bestX = cursorX;
      bestY = cursorY;
      bestIsLastStep = true;
    } else {
      if (bestIsLastStep) {
        errPost = error;
        diffPost = dotWithPrevious;
        bestIsLastStep = false;
      }
      if (error < second) {
        second = error;
        secondStep = step;
      }
    }

    std::copy(current, current + 5, previous);
    previousError = error;
    std::copy(ref + 1, ref + 5, ref);
    cursorX += incX;
    cursorY += incY;
    ++step;
  } while ((incX < 0) == (cursorX > pClose[0]) && (incY < 0) == (cursorY > pClose[1]));

  if (best > kMaxErrorStereo) return -3;
  if (std::abs(bestStep - secondStep) > 1 && kMinDistanceErrorStereo * best > second) return -2;

  // Sub-pixel: where the error's slope changes sign between the best step and
  // a neighbour, the minimum of the quadratic through them.
  bool refined = false;
  if (useSubpixelStereo) {
    const float gradPrePre = -(errPre - diffPre);
    const float gradPreThis = best - diffPre;
    const float gradPostThis = -(best - diffPost);
    const float gradPostPost = errPost - diffPost;
    bool backwards = false, forwards = false;
    if (cross(gradPostThis, gradPreThis)) {
      // the best step is the minimum already
    } else if (cross(gradPrePre, gradPreThis)) {
      backwards = !cross(gradPostPost, gradPostThis);
    } else if (cross(gradPostPost, gradPostThis)) {
      forwards = true;
    }
    if (backwards) {
      const float d = gradPreThis / (gradPreThis - gradPrePre);
      bestX -= d * incX;
      bestY -= d * incY;
      best = best - 2 * d * gradPreThis - (gradPrePre - gradPreThis) * d * d;
      refined = true;
    } else if (forwards) {
      const float d = gradPostThis / (gradPostThis - gradPostPost);
      bestX += d * incX;
      bestY += d * incY;
      best = best + 2 * d * gradPostThis + (gradPostPost - gradPostThis) * d * d;
      refined = true;
    }
  }

  // The error allowed grows with the keyframe's gradient along the line.
  float gradAlongLine = 0;
  for (int k = 0; k < 4; ++k) gradAlongLine += (real[k + 1] - real[k]) * (real[k + 1] - real[k]);
  gradAlongLine /= rescale * rescale;
  if (best > 1300.0f + 20.0f * std::sqrt(gradAlongLine)) return -3;

  // Triangulation from the coordinate that changes most along the line.
  const Eigen::Vector3f& t = reference->kfToFrameT;
  const Eigen::Vector3f* rows = reference->kfToFrameRows;
  float idepth, alpha;
  if (incX * incX > incY * incY) {
    const float oldX = fxi * bestX + cxi;
    const float nominator = oldX * t[2] - t[0];
    const float dot0 = KinvP.dot(rows[0]);
    const float dot2 = KinvP.dot(rows[2]);
    idepth = (dot0 - oldX * dot2) / nominator;
    alpha = incX * fxi * (dot0 * t[2] - dot2 * t[0]) / (nominator * nominator);
  } else {
    const float oldY = fyi * bestY + cyi;
    const float nominator = oldY * t[2] - t[1];
    const float dot1 = KinvP.dot(rows[1]);
    const float dot2 = KinvP.dot(rows[2]);
    idepth = (dot1 - oldY * dot2) / nominator;
    alpha = incY * fyi * (dot1 * t[2] - dot2 * t[1]) / (nominator * nominator);
  }
  if (idepth < 0 && !allowNegativeIdepths) return -2;

  // Variance: sample-distance, geometric (tracking error against the angle
  // between gradient and line) and photometric (noise against the gradient
  // along the line) disparity errors, mapped to inverse depth by alpha.
  const float photoDispError = 4.0f * cameraPixelNoise2 / (gradAlongLine + kDivisionEps);
  const float trackingErrorFac = 0.25f * (1.0f + reference->trackingResidual.load());
  const Eigen::Vector2f grad = getInterpolatedElement42(mappedKeyframeGradients, u, v, width);
  const float gradAlongEpl = grad[0] * epxn + grad[1] * epyn + kDivisionEps;
  const float geoDispError = trackingErrorFac * trackingErrorFac * grad.squaredNorm() / (gradAlongEpl * gradAlongEpl);
  const float sampleDistError = (refined ? 0.05f : 0.5f) * rescale * rescale;
  const float variance = alpha * alpha * (sampleDistError + geoDispError + photoDispError);

  // A degenerate triangulation (the match at the epipole) has no usable
  // inverse depth; a zero variance would break every later weighting.
  if (!std::isfinite(idepth) || !std::isfinite(variance) || !(variance > 0)) return -4;

  if (plotStereoImages) drawStereoLine(pClose[0], pClose[1], pFar[0], pFar[1], best, gradAlongLine);

  resultIdepth = idepth;
  resultVar = variance;
  resultEplLength = eplLength;
  return best;
}

}  // namespace velan

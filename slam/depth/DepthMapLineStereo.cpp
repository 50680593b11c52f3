// Epipolar line stereo: one keyframe pixel searched along its epipolar
// segment in a reference frame, in five steps:
//   segment      the keyframe's five samples and the reference's segment of
//                the inverse-depth interval, padded and cropped to the image;
//   search       the best match of the samples along the segment, one pixel
//                per step, with the errors around it;
//   sub-pixel    the minimum of the error between the best step and a
//                neighbour;
//   triangulate  the inverse depth of the match and its derivative along
//                the line;
//   variance     the sampling, geometric and photometric disparity errors
//                mapped to inverse depth.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "slam/depth/DepthMap.h"
#include "slam/depth/DepthMapConstants.h"
#include "slam/frames/Frame.h"
#include "slam/util/CpuDispatch.h"
#include "slam/util/Interpolation.h"
#include "slam/Settings.h"

namespace velan {

using namespace depthmap;

namespace {

using Outcome = DepthMap::StereoOutcome;

// What the steps read of the keyframe and its camera.
struct KeyframeView {
  float fxi, fyi, cxi, cyi;  // inverse camera matrix
  int width, height;
  const float* image;
  const Eigen::Vector4f* gradients;
};

// The segment of one keyframe pixel in the reference image.
struct EpipolarSegment {
  Eigen::Vector3f KinvP;  // the keyframe ray
  // Ratio of the point's depth in the reference to its depth in the
  // keyframe at the prior inverse depth: the keyframe samples are spaced by
  // it so that they match one-pixel steps in the reference.
  float rescale;
  float real[5];           // real[k + 2]: keyframe sample k along the line
  float farX, farY;        // the first searched position
  float closeX, closeY;    // the search stops once past it
  float incX, incY;        // one pixel along the segment, far to near
  float eplLength;         // the interval's length in pixels, before padding and cropping
};

// The best step of the search and what the sub-pixel step needs around it.
struct SegmentMatch {
  float best, second;  // smallest and second smallest error
  int bestStep, secondStep;
  float bestX, bestY;  // position of the best step
  float errPre, errPost;    // errors of the steps before and after the best one
  float diffPre, diffPost;  // difference products of the best step with them
};

// Two values cross when exactly one of them is negative.
bool cross(float a, float b) { return (a < 0) != (b < 0); }

// The keyframe samples at -2..2 steps of rescale pixels along the line and
// the reference's segment of [minIdepth, maxIdepth]: its near end stays in
// front of the reference camera, it gets one step beyond both ends and at
// least the shortest length, and both ends keep a margin to the border (the
// near end may be pulled back along the line while a long enough segment is
// left).
VELAN_KERNEL_STEP Outcome findSegment(const KeyframeView& kf, float u, float v, float epxn, float epyn, float minIdepth,
                                      float priorIdepth, float maxIdepth, const Frame& reference, EpipolarSegment& s) {
  s.KinvP = Eigen::Vector3f(kf.fxi * u + kf.cxi, kf.fyi * v + kf.cyi, 1.0f);
  const Eigen::Vector3f pInf = reference.kfToFrameKR * s.KinvP;  // the ray's image at infinity
  const Eigen::Vector3f& Kt = reference.kfToFrameKt;
  const Eigen::Vector3f pReal = pInf / priorIdepth + Kt;
  const float rescale = pReal[2] * priorIdepth;
  s.rescale = rescale;

  const int width = kf.width, height = kf.height;
  const float firstX = u - 2 * epxn * rescale, firstY = v - 2 * epyn * rescale;
  const float lastX = u + 2 * epxn * rescale, lastY = v + 2 * epyn * rescale;
  const bool samplesInside = firstX > 0 && firstX < width - 2 && firstY > 0 && firstY < height - 2 && lastX > 0 &&
                             lastX < width - 2 && lastY > 0 && lastY < height - 2;
  if (!samplesInside) return Outcome::kOutOfImage;
  if (!(rescale > kRescaleMin && rescale < kRescaleMax)) return Outcome::kOutOfImage;

  s.real[0] = getInterpolatedElement(kf.image, firstX, firstY, width);
  s.real[1] = getInterpolatedElement(kf.image, u - epxn * rescale, v - epyn * rescale, width);
  s.real[2] = getInterpolatedElement(kf.image, u, v, width);
  s.real[3] = getInterpolatedElement(kf.image, u + epxn * rescale, v + epyn * rescale, width);
  s.real[4] = getInterpolatedElement(kf.image, lastX, lastY, width);

  Eigen::Vector3f pClose = pInf + Kt * maxIdepth;
  if (pClose[2] < kMinPointDepth) {
    maxIdepth = (kMinPointDepth - pInf[2]) / Kt[2];
    pClose = pInf + Kt * maxIdepth;
  }
  pClose /= pClose[2];
  Eigen::Vector3f pFar = pInf + Kt * minIdepth;
  if (pFar[2] < kMinPointDepth || maxIdepth < minIdepth) return Outcome::kOutOfImage;
  pFar /= pFar[2];

  if (std::isnan(pFar[0] + pClose[0])) return Outcome::kNotANumber;
  float incX = pClose[0] - pFar[0];
  float incY = pClose[1] - pFar[1];
  const float eplLength = std::sqrt(incX * incX + incY * incY);
  if (!(eplLength > 0) || std::isinf(eplLength)) return Outcome::kNotANumber;
  s.eplLength = eplLength;

  if (eplLength > kMaxEplLength) {
    pClose[0] = pFar[0] + incX * kMaxEplLength / eplLength;
    pClose[1] = pFar[1] + incY * kMaxEplLength / eplLength;
  }
  incX /= eplLength;
  incY /= eplLength;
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

  const float lowX = kBorderMargin, highX = width - kBorderMargin;
  const float lowY = kBorderMargin, highY = height - kBorderMargin;
  if (pFar[0] <= lowX || pFar[0] >= highX || pFar[1] <= lowY || pFar[1] >= highY) return Outcome::kOutOfImage;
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
    if (outside || std::sqrt(dx * dx + dy * dy) < kMinEplLengthCropped) return Outcome::kOutOfImage;
  }

  s.farX = pFar[0];
  s.farY = pFar[1];
  s.closeX = pClose[0];
  s.closeY = pClose[1];
  s.incX = incX;
  s.incY = incY;
  return Outcome::kMatch;
}

// Steps from the far end to the near end, comparing the five keyframe
// samples with five reference values one step apart; keeps the best and
// second best error, and the errors and difference products around the best.
// An error too large for any match, or a second best almost as good away
// from the best, ends the search without a match.
VELAN_KERNEL_STEP Outcome searchSegment(const EpipolarSegment& s, const float* referenceImage, int width,
                                        SegmentMatch& m) {
  const float incX = s.incX, incY = s.incY;
  // The window slides in scalars rather than arrays, so that it stays in
  // registers: rK is the reference value at cursor + (K - 2) * inc, kK the
  // keyframe sample K, pK the difference of the previous step.
  const float k0 = s.real[0], k1 = s.real[1], k2 = s.real[2], k3 = s.real[3], k4 = s.real[4];
  float r0 = getInterpolatedElement(referenceImage, s.farX - 2 * incX, s.farY - 2 * incY, width);
  float r1 = getInterpolatedElement(referenceImage, s.farX - incX, s.farY - incY, width);
  float r2 = getInterpolatedElement(referenceImage, s.farX, s.farY, width);
  float r3 = getInterpolatedElement(referenceImage, s.farX + incX, s.farY + incY, width);

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float cursorX = s.farX, cursorY = s.farY;
  int step = 0;
  float best = inf, second = inf;
  int bestStep = -1, secondStep = -1;
  float bestX = 0, bestY = 0;
  float errPre = nan, errPost = nan, diffPre = nan, diffPost = nan;
  bool bestIsLastStep = false;
  float previousError = -1;
  float p0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0;

  do {
    const float r4 = getInterpolatedElement(referenceImage, cursorX + 2 * incX, cursorY + 2 * incY, width);
    const float c0 = r0 - k0, c1 = r1 - k1, c2 = r2 - k2, c3 = r3 - k3, c4 = r4 - k4;
    // Sums from 0 in sample order.
    const float error = 0.0f + c0 * c0 + c1 * c1 + c2 * c2 + c3 * c3 + c4 * c4;
    const float dotWithPrevious = 0.0f + c0 * p0 + c1 * p1 + c2 * p2 + c3 * p3 + c4 * p4;

    // The bookkeeping as selects rather than branches: whether a step beats
    // the best one is as good as random.
    const bool better = error < best;
    const bool afterBest = !better && bestIsLastStep;
    const bool betterSecond = !better && error < second;
    second = better ? best : betterSecond ? error : second;
    secondStep = better ? bestStep : betterSecond ? step : secondStep;
    errPre = better ? previousError : errPre;
    diffPre = better ? dotWithPrevious : diffPre;
    errPost = better ? -1.0f : afterBest ? error : errPost;
    diffPost = better ? -1.0f : afterBest ? dotWithPrevious : diffPost;
    bestX = better ? cursorX : bestX;
    bestY = better ? cursorY : bestY;
    best = better ? error : best;
    bestStep = better ? step : bestStep;
    bestIsLastStep = better;

    p0 = c0, p1 = c1, p2 = c2, p3 = c3, p4 = c4;
    previousError = error;
    r0 = r1, r1 = r2, r2 = r3, r3 = r4;
    cursorX += incX;
    cursorY += incY;
    ++step;
  } while ((incX < 0) == (cursorX > s.closeX) && (incY < 0) == (cursorY > s.closeY));

  m = SegmentMatch{best, second, bestStep, secondStep, bestX, bestY, errPre, errPost, diffPre, diffPost};
  if (best > kMaxErrorStereo) return Outcome::kErrorTooLarge;
  if (std::abs(bestStep - secondStep) > 1 && kMinDistanceErrorStereo * best > second) return Outcome::kAmbiguous;
  return Outcome::kMatch;
}

// Where the error's slope changes sign between the best step and a
// neighbour, moves the match to the minimum of the quadratic through them.
// Returns whether it moved.
VELAN_KERNEL_STEP bool refineSubpixel(const EpipolarSegment& s, SegmentMatch& m) {
  const float gradPrePre = -(m.errPre - m.diffPre);
  const float gradPreThis = m.best - m.diffPre;
  const float gradPostThis = -(m.best - m.diffPost);
  const float gradPostPost = m.errPost - m.diffPost;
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
    m.bestX -= d * s.incX;
    m.bestY -= d * s.incY;
    m.best = m.best - 2 * d * gradPreThis - (gradPrePre - gradPreThis) * d * d;
    return true;
  }
  if (forwards) {
    const float d = gradPostThis / (gradPostThis - gradPostPost);
    m.bestX += d * s.incX;
    m.bestY += d * s.incY;
    m.best = m.best + 2 * d * gradPostThis + (gradPostPost - gradPostThis) * d * d;
    return true;
  }
  return false;
}

// Squared intensity change between the keyframe samples, per squared pixel.
VELAN_KERNEL_STEP float gradientAlongLine(const EpipolarSegment& s) {
  float gradAlongLine = 0;
  for (int k = 0; k < 4; ++k) gradAlongLine += (s.real[k + 1] - s.real[k]) * (s.real[k + 1] - s.real[k]);
  return gradAlongLine / (s.rescale * s.rescale);
}

// Inverse depth of the match, from the image coordinate that changes most
// along the line, and alpha, its derivative per pixel along the line.
VELAN_KERNEL_STEP void triangulate(const KeyframeView& kf, const EpipolarSegment& s, const SegmentMatch& m,
                                   const Frame& reference, float& idepth, float& alpha) {
  const Eigen::Vector3f& t = reference.kfToFrameT;
  const Eigen::Vector3f* rows = reference.kfToFrameRows;
  if (s.incX * s.incX > s.incY * s.incY) {
    const float oldX = kf.fxi * m.bestX + kf.cxi;
    const float nominator = oldX * t[2] - t[0];
    const float dot0 = s.KinvP.dot(rows[0]);
    const float dot2 = s.KinvP.dot(rows[2]);
    idepth = (dot0 - oldX * dot2) / nominator;
    alpha = s.incX * kf.fxi * (dot0 * t[2] - dot2 * t[0]) / (nominator * nominator);
  } else {
    const float oldY = kf.fyi * m.bestY + kf.cyi;
    const float nominator = oldY * t[2] - t[1];
    const float dot1 = s.KinvP.dot(rows[1]);
    const float dot2 = s.KinvP.dot(rows[2]);
    idepth = (dot1 - oldY * dot2) / nominator;
    alpha = s.incY * kf.fyi * (dot1 * t[2] - dot2 * t[1]) / (nominator * nominator);
  }
}

// Variance of the inverse depth: sample-distance, geometric (tracking error
// against the angle between gradient and line) and photometric (noise
// against the gradient along the line) disparity errors, mapped by alpha.
VELAN_KERNEL_STEP float inverseDepthVariance(const KeyframeView& kf, const EpipolarSegment& s, float u, float v,
                                             float epxn, float epyn, float gradAlongLine, float alpha, bool refined,
                                             const Frame& reference) {
  const float photoDispError = 4.0f * cameraPixelNoise2 / (gradAlongLine + kDivisionEps);
  const float trackingErrorFac = 0.25f * (1.0f + reference.trackingResidual.load());
  const Eigen::Vector2f grad = getInterpolatedElement42(kf.gradients, u, v, kf.width);
  const float gradAlongEpl = grad[0] * epxn + grad[1] * epyn + kDivisionEps;
  const float geoDispError = trackingErrorFac * trackingErrorFac * grad.squaredNorm() / (gradAlongEpl * gradAlongEpl);
  const float sampleDistError = (refined ? 0.05f : 0.5f) * s.rescale * s.rescale;
  return alpha * alpha * (sampleDistError + geoDispError + photoDispError);
}

}  // namespace

void DepthMap::drawStereoLine(float closeX, float closeY, float farX, float farY, float best, float gradAlongLine) {
  std::lock_guard<std::mutex> lock(debugDrawLock);
  if (debugStereoLines.empty() || std::rand() % 5 != 0) return;
  const float f = 255.0f * best / (1300.0f + 20.0f * std::sqrt(gradAlongLine));
  cv::line(debugStereoLines, cv::Point(cvRound(closeX), cvRound(closeY)), cv::Point(cvRound(farX), cvRound(farY)),
           cv::Scalar(f, 255 - f, 0), 1, cv::LINE_8);
}

VELAN_AVX2_CLONES DepthMap::LineStereoResult DepthMap::doLineStereo(float u, float v, float epxn, float epyn,
                                                                    float minIdepth, float priorIdepth, float maxIdepth,
                                                                    const Frame* reference,
                                                                    const float* referenceImage) {
  const KeyframeView kf{fxi, fyi, cxi, cyi, width, height, mappedKeyframeImage, mappedKeyframeGradients};
  LineStereoResult result;

  EpipolarSegment segment;
  result.outcome = findSegment(kf, u, v, epxn, epyn, minIdepth, priorIdepth, maxIdepth, *reference, segment);
  if (result.outcome != StereoOutcome::kMatch) return result;

  SegmentMatch match;
  result.outcome = searchSegment(segment, referenceImage, width, match);
  if (result.outcome != StereoOutcome::kMatch) return result;

  const bool refined = useSubpixelStereo && refineSubpixel(segment, match);

  // The error allowed grows with the keyframe's gradient along the line.
  const float gradAlongLine = gradientAlongLine(segment);
  if (match.best > 1300.0f + 20.0f * std::sqrt(gradAlongLine)) {
    result.outcome = StereoOutcome::kErrorTooLarge;
    return result;
  }

  float idepth, alpha;
  triangulate(kf, segment, match, *reference, idepth, alpha);
  if (idepth < 0 && !allowNegativeIdepths) {
    result.outcome = StereoOutcome::kAmbiguous;
    return result;
  }

  const float variance = inverseDepthVariance(kf, segment, u, v, epxn, epyn, gradAlongLine, alpha, refined, *reference);
  // A degenerate triangulation (the match at the epipole) has no usable
  // inverse depth; a zero variance would break every later weighting.
  if (!std::isfinite(idepth) || !std::isfinite(variance) || !(variance > 0)) {
    result.outcome = StereoOutcome::kNotANumber;
    return result;
  }

  if (plotStereoImages)
    drawStereoLine(segment.closeX, segment.closeY, segment.farX, segment.farY, match.best, gradAlongLine);

  // The refinement can bring the error of a match at the segment's end
  // below zero; such a match is not used.
  result.outcome = match.best < 0 ? StereoOutcome::kErrorBelowZero : StereoOutcome::kMatch;
  result.error = match.best;
  result.idepth = idepth;
  result.variance = variance;
  result.eplLength = segment.eplLength;
  return result;
}

}  // namespace velan

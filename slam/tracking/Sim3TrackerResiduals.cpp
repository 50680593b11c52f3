// Residual evaluation, weights and normal equations of Sim3Tracker.
//
// Weight of an entry at the warped point (x, y, z) with reference inverse depth
// d and inverse-depth variance var, for a motion with translation (tx, ty, tz):
// the reference variance s = varianceWeight var moves the pixel by
// g0 = (tx z - tz x) / (z z d) and g1 = (ty z - tz y) / (z z d) per unit of
// inverse depth, and the warped inverse depth by g2 = (z - tz) / (z z d). The
// photometric weight is wp = 1 / (cameraPixelNoise2 + s (gx g0 + gy g1)^2), the
// one of PhotometricWeight.h; the depth weight is wd = 1 / (sv + s g2^2) with sv
// the second keyframe's variance at the hit pixel. One Huber weight on |rp sqrt(wp)| + |rd sqrt(wd)| (the depth
// part only where a depth residual exists) multiplies both.
//
// Jacobian rows with respect to a left increment (translation, rotation,
// scale), q = 1 / z: the photometric row is that of PhotometricJacobian.h (no
// scale term: scaling about the camera centre keeps the projection); the depth
// row (q^2, y q^2, -x q^2, q) sits on translation z, rotation x, rotation y and
// scale. Both are the negated derivatives of their residuals, as b = -J r w
// expects.
#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "slam/output/DebugDisplay.h"
#include "slam/frames/Frame.h"
#include "slam/util/Interpolation.h"
#include "slam/tracking/LGS.h"
#include "slam/tracking/Lanes4Math.h"
#include "slam/tracking/PhotometricJacobian.h"
#include "slam/tracking/PhotometricWeight.h"
#include "slam/output/PlotUtils.h"
#include "slam/Settings.h"
#include "slam/tracking/Sim3Tracker.h"
#include "slam/tracking/TrackingReference.h"

namespace velan {

namespace {

// The debug images' background, blue, green, red.
const cv::Vec3b kBackground(255, 170, 168);

// Weight of the affine intensity fit: Huber-like beyond 2 levels.
float affineFitWeight(float residual) {
  return std::fabs(residual) < 2.0f ? 1.0f : 2.0f / std::fabs(residual);
}

PhotometricWeightTerms weightTerms(const Sophus::Sim3f& referenceToFrame) {
  const Eigen::Vector3f t = referenceToFrame.translation();
  return PhotometricWeightTerms{t[0], t[1], t[2], cameraPixelNoise2};
}

}  // namespace

void Sim3Tracker::calcSim3Buffers(const TrackingReference* reference, Frame* frame,
                                  const Sophus::Sim3f& referenceToFrame, int level, bool plotWeights) {
  if (plotSim3TrackingIterationInfo) clearDebugImages(plotWeights);

  const int w = frame->width(level);
  const int h = frame->height(level);
  const float fxl = frame->fx(level), fyl = frame->fy(level);
  const float cxl = frame->cx(level), cyl = frame->cy(level);
  const float* frameIdepth = frame->idepth(level);
  const float* frameIdepthVar = frame->idepthVar(level);
  const Eigen::Vector4f* frameGradients = frame->gradients(level);

  const Eigen::Matrix3f Rs = referenceToFrame.scaledRotationMatrix();
  const Eigen::Matrix3f R = referenceToFrame.rotationMatrix();
  const Eigen::Vector3f t = referenceToFrame.translation();

  // The reference gradients turned about the optical axis into the frame's
  // image orientation: the shortest rotation that takes R f back to f, times R.
  const Eigen::Vector3f forward(0, 0, -1);
  const Eigen::Matrix3f M =
      Eigen::Quaternionf().setFromTwoVectors(R * forward, forward).toRotationMatrix() * R;
  const float m00 = M(0, 0), m01 = M(0, 1), m10 = M(1, 0), m11 = M(1, 1);

  const Eigen::Vector3f* refPoint = reference->pointPositions[level];
  const Eigen::Vector2f* refGrad = reference->pointGradients[level];
  const Eigen::Vector2f* refColVar = reference->pointColourAndVariance[level];
  const int refNum = reference->pointCount[level];
  const int count = std::min(std::max(refNum, 0), bufferCapacity);
  const bool paint = plotSim3TrackingIterationInfo;
  const int paintScale = w > 0 ? width / w : 1;

  float sxx = 0, syy = 0, sx = 0, sy = 0, sw = 0;
  float usageCount = 0;
  int k = 0;
  for (int n = 0; n < count; ++n) {
    const Eigen::Vector3f& p = refPoint[n];
    const Eigen::Vector3f W = Rs * p + t;
    // A point behind the camera would project mirrored into the image.
    if (!(W[2] > 0)) continue;
    const float u = (W[0] / W[2]) * fxl + cxl;
    const float v = (W[1] / W[2]) * fyl + cyl;
    // Written so that a coordinate that is not a number fails it.
    if (!(u > 1 && v > 1 && u < w - 2 && v < h - 2)) continue;

    bufX[k] = W[0];
    bufY[k] = W[1];
    bufZ[k] = W[2];

    const Eigen::Vector3f sample = getInterpolatedElement43(frameGradients, u, v, w);
    const Eigen::Vector2f& g = refGrad[n];
    bufDx[k] = fxl * 0.5f * (sample[0] + m00 * g[0] + m01 * g[1]);
    bufDy[k] = fyl * 0.5f * (sample[1] + m10 * g[0] + m11 * g[1]);

    const float c1 = affineA * refColVar[n][0] + affineB;
    const float c2 = sample[2];
    const float rp = c1 - c2;
    bufResidualP[k] = rp;
    const float fitWeight = affineFitWeight(rp);
    sxx += c1 * c1 * fitWeight;
    syy += c2 * c2 * fitWeight;
    sx += c1 * fitWeight;
    sy += c2 * fitWeight;
    sw += fitWeight;

    bufIdepthVar[k] = refColVar[n][1];
    bufD[k] = 1.0f / p[2];

    const int i = static_cast<int>(v + 0.5f) * w + static_cast<int>(u + 0.5f);
    const float sv = frameIdepthVar[i];
    if (sv > 0) {
      bufResidualD[k] = 1.0f / W[2] - frameIdepth[i];
      bufFrameIdepthVar[k] = sv;
    } else {
      bufResidualD[k] = -1;
      bufFrameIdepthVar[k] = -1;
    }

    if (paint) {
      const int rx = static_cast<int>((p[0] / p[2]) * fxl + cxl + 0.5f);
      const int ry = static_cast<int>((p[1] / p[2]) * fyl + cyl + 0.5f);
      setPixelInCvMat(&debugImageResiduals, getGrayCvPixel(rp + 128), rx, ry, paintScale);
      if (sv > 0)
        setPixelInCvMat(&debugImageDepthResiduals, getGrayCvPixel(bufResidualD[k] * 800 + 128), rx, ry, paintScale);
      setPixelInCvMat(&debugImageOldImageWarped, getGrayCvPixel(c2), static_cast<int>(u + 0.5f),
                      static_cast<int>(v + 0.5f), paintScale);
      setPixelInCvMat(&debugImageOldImageSource, getGrayCvPixel(c2), rx, ry, paintScale);
      if (plotWeights) {
        const float wvp = bufWeightVP[k], wvd = bufWeightVD[k];
        setPixelInCvMat(&debugImageHuberWeight, getGrayCvPixel(bufHuberWeight[k] * 255), rx, ry, paintScale);
        setPixelInCvMat(&debugImagePhotometricWeight, getGrayCvPixel(std::sqrt(wvp) * 1020), rx, ry, paintScale);
        setPixelInCvMat(&debugImageWeightedResP, getGrayCvPixel(std::sqrt(wvp) * 25.6f * rp + 128), rx, ry,
                        paintScale);
        if (sv > 0) {
          setPixelInCvMat(&debugImageDepthWeight, getGrayCvPixel(std::sqrt(wvd) * 4.25f), rx, ry, paintScale);
          setPixelInCvMat(&debugImageWeightedResD, getGrayCvPixel(std::sqrt(wvd) * 25.6f * bufResidualD[k] + 128),
                          rx, ry, paintScale);
        }
      }
    }

    usageCount += std::min(p[2] / W[2], 1.0f);
    ++k;
  }

  warpedCount = k;
  usageShare = usageCount / static_cast<float>(refNum);
  affineALastIteration = std::sqrt((syy - sy * sy / sw) / (sxx - sx * sx / sw));
  affineBLastIteration = (sy - affineALastIteration * sx) / sw;
  // A reference without intensity spread has no fit; keep the correction in use.
  if (!std::isfinite(affineALastIteration) || !std::isfinite(affineBLastIteration)) {
    affineALastIteration = affineA;
    affineBLastIteration = affineB;
  }

  if (plotSim3TrackingIterationInfo) showDebugImages(plotWeights);
}

Sim3ResidualSummary Sim3Tracker::calcSim3WeightsAndResidualSSE(const Sophus::Sim3f& referenceToFrame) {
  const PhotometricWeightTerms4 terms(weightTerms(referenceToFrame));
  const Lanes4 varianceWeight = lanes4Broadcast(settings.varianceWeight);
  const Lanes4 huber = lanes4Broadcast(settings.huberThreshold);
  const Lanes4 zero = lanes4Zero();
  const Lanes4 one = lanes4Broadcast(1.0f);

  Lanes4 sumP = lanes4Zero(), sumD = lanes4Zero(), countD = lanes4Zero();
  int processed = 0;
  for (int i = 0; i + 3 < warpedCount; i += 4) {
    const Lanes4 pz = lanes4Load(&bufZ[i]);
    const Lanes4 s = lanes4Mul(varianceWeight, lanes4Load(&bufIdepthVar[i]));
    const Lanes4 sv = lanes4Load(&bufFrameIdepthVar[i]);

    Lanes4 zzdInv;
    const Lanes4 wp = photometricWeight4(terms, lanes4Load(&bufX[i]), lanes4Load(&bufY[i]), pz, lanes4Load(&bufD[i]),
                                         lanes4Load(&bufDx[i]), lanes4Load(&bufDy[i]), s, zzdInv);
    const Lanes4 g2 = lanes4Mul(lanes4Sub(pz, terms.tz), zzdInv);
    const Lanes4 wd = lanes4ApproxReciprocal(lanes4Add(sv, lanes4Mul(s, lanes4Mul(g2, g2))));

    const Lanes4 rp = lanes4Load(&bufResidualP[i]);
    const Lanes4 rd = lanes4Load(&bufResidualD[i]);
    const Lanes4 ap = lanes4Abs(lanes4Mul(rp, lanes4Sqrt(wp)));
    // Lanes without a depth residual (sv <= 0) take the photometric part only.
    const Lanes4 hasDepth = lanes4SelectLess(zero, sv, one, zero);
    const Lanes4 ad = lanes4Mul(hasDepth, lanes4Abs(lanes4Mul(rd, lanes4Sqrt(lanes4SelectLess(zero, sv, wd, zero)))));
    const Lanes4 a = lanes4Add(ap, ad);
    const Lanes4 wh = lanes4SelectLess(a, huber, one, lanes4Mul(huber, lanes4ApproxReciprocal(a)));

    const Lanes4 weightP = lanes4Mul(wh, wp);
    const Lanes4 weightD = lanes4Mul(hasDepth, lanes4Mul(wh, lanes4SelectLess(zero, sv, wd, zero)));
    lanes4Store(&bufWeightP[i], weightP);
    lanes4Store(&bufWeightD[i], weightD);
    sumP = lanes4Add(sumP, lanes4Mul(weightP, lanes4Mul(rp, rp)));
    sumD = lanes4Add(sumD, lanes4Mul(weightD, lanes4Mul(rd, rd)));
    countD = lanes4Add(countD, hasDepth);
    processed += 4;
  }

  Sim3ResidualSummary summary;
  summary.sumPhotometric = lanes4Sum(sumP);
  summary.sumDepth = lanes4Sum(sumD);
  summary.countPhotometric = processed;
  summary.countDepth = static_cast<int>(lanes4Sum(countD));
  summary.meanDepth = summary.sumDepth / static_cast<float>(summary.countDepth);
  summary.meanPhotometric = summary.sumPhotometric / static_cast<float>(summary.countPhotometric);
  summary.mean = (summary.sumPhotometric + summary.sumDepth) /
                 static_cast<float>(summary.countPhotometric + summary.countDepth);
  return summary;
}

Sim3ResidualSummary Sim3Tracker::calcSim3WeightsAndResidual(const Sophus::Sim3f& referenceToFrame) {
  const PhotometricWeightTerms terms = weightTerms(referenceToFrame);
  const float huber = settings.huberThreshold;

  Sim3ResidualSummary summary;
  for (int i = 0; i < warpedCount; ++i) {
    const float pz = bufZ[i];
    const float d = bufD[i];
    const float s = settings.varianceWeight * bufIdepthVar[i];
    const float sv = settings.varianceWeight * bufFrameIdepthVar[i];
    const float g2 = (pz - terms.tz) / (pz * pz * d);
    const float wp = photometricWeight(terms, bufX[i], bufY[i], pz, d, bufDx[i], bufDy[i], s);
    const float wd = 1.0f / (sv + s * g2 * g2);
    const float rp = bufResidualP[i], rd = bufResidualD[i];
    const bool hasDepth = sv > 0;
    const float a = std::fabs(rp * std::sqrt(wp)) + (hasDepth ? std::fabs(rd * std::sqrt(wd)) : 0.0f);
    const float wh = a < huber ? 1.0f : huber / a;

    bufWeightP[i] = wh * wp;
    summary.sumPhotometric += wh * wp * rp * rp;
    if (hasDepth) {
      bufWeightD[i] = wh * wd;
      summary.sumDepth += wh * wd * rd * rd;
      ++summary.countDepth;
    } else {
      bufWeightD[i] = 0;
    }
    if (plotSim3TrackingIterationInfo) {
      bufHuberWeight[i] = wh;
      bufWeightVP[i] = wp;
      bufWeightVD[i] = hasDepth ? wd : 0.0f;
    }
  }
  summary.countPhotometric = warpedCount;
  summary.meanDepth = summary.sumDepth / static_cast<float>(summary.countDepth);
  summary.meanPhotometric = summary.sumPhotometric / static_cast<float>(summary.countPhotometric);
  summary.mean = (summary.sumPhotometric + summary.sumDepth) /
                 static_cast<float>(summary.countPhotometric + summary.countDepth);
  return summary;
}

void Sim3Tracker::calcSim3LGSSSE(LGS7& ls7) {
  LGS6 ls6;
  LGS4 ls4;
  ls6.initialize(width * height);
  ls4.initialize(width * height);
  const Lanes4 zero = lanes4Zero();
  Lanes4 J[6];
  Lanes4 J4[4];
  for (int i = 0; i + 3 < warpedCount; i += 4) {
    const Lanes4 px = lanes4Load(&bufX[i]);
    const Lanes4 py = lanes4Load(&bufY[i]);
    const Lanes4 q = lanes4ApproxReciprocal(lanes4Load(&bufZ[i]));
    const Lanes4 qq = lanes4Mul(q, q);
    photometricJacobian4(px, py, q, lanes4Load(&bufDx[i]), lanes4Load(&bufDy[i]), J);
    ls6.updateSSE(J, lanes4Load(&bufResidualP[i]), lanes4Load(&bufWeightP[i]));

    J4[0] = qq;
    J4[1] = lanes4Mul(py, qq);
    J4[2] = lanes4Sub(zero, lanes4Mul(px, qq));
    J4[3] = q;
    ls4.updateSSE(J4, lanes4Load(&bufResidualD[i]), lanes4Load(&bufWeightD[i]));
  }
  ls4.finishNoDivide();
  ls6.finishNoDivide();
  ls7.initializeFrom(ls6, ls4);
}

void Sim3Tracker::calcSim3LGS(LGS7& ls7) {
  LGS6 ls6;
  LGS4 ls4;
  ls6.initialize(width * height);
  ls4.initialize(width * height);
  Eigen::Matrix<float, 6, 1> J;
  Eigen::Matrix<float, 4, 1> J4;
  for (int i = 0; i < warpedCount; ++i) {
    const float px = bufX[i], py = bufY[i];
    const float q = 1.0f / bufZ[i];
    const float qq = q * q;
    photometricJacobian(px, py, q, bufDx[i], bufDy[i], J);
    ls6.update(J, bufResidualP[i], bufWeightP[i]);
    J4 << qq, py * qq, -px * qq, q;
    ls4.update(J4, bufResidualD[i], bufWeightD[i]);
  }
  ls4.finishNoDivide();
  ls6.finishNoDivide();
  ls7.initializeFrom(ls6, ls4);
}

// ---------------------------------------------------------------------------
// Debug output

void Sim3Tracker::clearDebugImages(bool plotWeights) {
  for (cv::Mat* image :
       {&debugImageResiduals, &debugImageDepthResiduals, &debugImageOldImageWarped, &debugImageOldImageSource})
    fillCvMat(image, kBackground);
  if (!plotWeights) return;
  for (cv::Mat* image : {&debugImageHuberWeight, &debugImageDepthWeight, &debugImagePhotometricWeight,
                         &debugImageWeightedResP, &debugImageWeightedResD})
    fillCvMat(image, kBackground);
}

void Sim3Tracker::showDebugImages(bool plotWeights) {
  Util::displayImage("P Residuals", debugImageResiduals);
  Util::displayImage("D Residuals", debugImageDepthResiduals);
  if (!plotWeights) return;
  Util::displayImage("Huber Weights", debugImageHuberWeight);
  Util::displayImage("DV Weights", debugImageDepthWeight);
  Util::displayImage("IV Weights", debugImagePhotometricWeight);
  Util::displayImage("WP Res", debugImageWeightedResP);
  Util::displayImage("WD Res", debugImageWeightedResD);
}

}  // namespace velan

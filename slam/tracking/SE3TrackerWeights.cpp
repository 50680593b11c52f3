// Per-point weights and normal equations of SE3Tracker over the buffers of the
// last residual evaluation, one entry at a time and four entries at a time.
//
// Weight of an entry: wp is the photometric weight of PhotometricWeight.h with
// the noise cameraPixelNoise2. A Huber weight on the normalised residual
// r sqrt(wp) caps the influence of large residuals.
//
// The Jacobian of an entry is the photometric one of PhotometricJacobian.h.
#include <cmath>

#include "slam/tracking/LGS.h"
#include "slam/tracking/Lanes4Math.h"
#include "slam/tracking/PhotometricJacobian.h"
#include "slam/tracking/PhotometricWeight.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/Settings.h"

namespace velan {

namespace {

PhotometricWeightTerms weightTerms(const Sophus::SE3f& referenceToFrame) {
  const Eigen::Vector3f t = referenceToFrame.translation();
  return PhotometricWeightTerms{t[0], t[1], t[2], cameraPixelNoise2};
}

}  // namespace

float SE3Tracker::calcWeightsAndResidual(const Sophus::SE3f& referenceToFrame) {
  const PhotometricWeightTerms terms = weightTerms(referenceToFrame);
  const float halfHuber = settings.huberThreshold / 2;

  float sumRes = 0;
  for (int i = 0; i < warpedCount; ++i) {
    const float s = settings.varianceWeight * bufIdepthVar[i];
    const float wp = photometricWeight(terms, bufWarpedX[i], bufWarpedY[i], bufWarpedZ[i], bufD[i], bufWarpedDx[i],
                                       bufWarpedDy[i], s);
    const float r = bufWarpedResidual[i];
    const float wr = std::fabs(r * std::sqrt(wp));
    const float wh = wr < halfHuber ? 1.0f : halfHuber / wr;
    bufWeightP[i] = wh * wp;
    sumRes += wh * wp * r * r;
  }
  return sumRes / static_cast<float>(warpedCount);
}

float SE3Tracker::calcWeightsAndResidualSSE(const Sophus::SE3f& referenceToFrame) {
  const PhotometricWeightTerms4 terms(weightTerms(referenceToFrame));
  const Lanes4 varianceWeight = lanes4Broadcast(settings.varianceWeight);
  const Lanes4 halfHuber = lanes4Broadcast(settings.huberThreshold / 2);
  const Lanes4 one = lanes4Broadcast(1.0f);

  Lanes4 sumRes = lanes4Zero();
  int processed = 0;
  for (int i = 0; i + 3 < warpedCount; i += 4) {
    const Lanes4 s = lanes4Mul(varianceWeight, lanes4Load(&bufIdepthVar[i]));
    Lanes4 zzdInv;
    const Lanes4 wp = photometricWeight4(terms, lanes4Load(&bufWarpedX[i]), lanes4Load(&bufWarpedY[i]),
                                         lanes4Load(&bufWarpedZ[i]), lanes4Load(&bufD[i]), lanes4Load(&bufWarpedDx[i]),
                                         lanes4Load(&bufWarpedDy[i]), s, zzdInv);

    const Lanes4 r = lanes4Load(&bufWarpedResidual[i]);
    const Lanes4 wr = lanes4Abs(lanes4Mul(r, lanes4Sqrt(wp)));
    const Lanes4 wh = lanes4SelectLess(wr, halfHuber, one, lanes4Mul(halfHuber, lanes4ApproxReciprocal(wr)));
    const Lanes4 weight = lanes4Mul(wh, wp);
    lanes4Store(&bufWeightP[i], weight);
    sumRes = lanes4Add(sumRes, lanes4Mul(weight, lanes4Mul(r, r)));
    processed += 4;
  }
  return lanes4Sum(sumRes) / static_cast<float>(processed);
}

void SE3Tracker::calculateWarpUpdate(LGS6& ls) {
  ls.initialize(width * height);
  Eigen::Matrix<float, 6, 1> J;
  for (int i = 0; i < warpedCount; ++i) {
    photometricJacobian(bufWarpedX[i], bufWarpedY[i], 1.0f / bufWarpedZ[i], bufWarpedDx[i], bufWarpedDy[i], J);
    ls.update(J, bufWarpedResidual[i], bufWeightP[i]);
  }
  ls.finish();
}

void SE3Tracker::calculateWarpUpdateSSE(LGS6& ls) {
  ls.initialize(width * height);
  Lanes4 J[6];
  for (int i = 0; i + 3 < warpedCount; i += 4) {
    photometricJacobian4(lanes4Load(&bufWarpedX[i]), lanes4Load(&bufWarpedY[i]),
                         lanes4ApproxReciprocal(lanes4Load(&bufWarpedZ[i])), lanes4Load(&bufWarpedDx[i]),
                         lanes4Load(&bufWarpedDy[i]), J);
    ls.updateSSE(J, lanes4Load(&bufWarpedResidual[i]), lanes4Load(&bufWeightP[i]));
  }
  ls.finish();
}

}  // namespace velan

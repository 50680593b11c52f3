// The photometric weight of a warped point, shared by the SE(3) and Sim(3)
// trackers, one point at a time and four points at a time.
//
// A point at the warped position (x, y, z), with reference inverse depth d,
// moves in the image by g = (tx z - tz x, ty z - tz y) / (z z d) per unit of
// reference inverse depth under a motion with translation (tx, ty, tz). Its
// scaled inverse-depth variance s therefore adds s (dx g0 + dy g1)^2 to the
// photometric noise, (dx, dy) being the focal-scaled frame gradient; the
// weight is the inverse of that sum.
//
// The four-lane form multiplies by the processor's fast reciprocal of z z d,
// which it hands back for reuse (the Sim(3) depth weight needs it).
#pragma once

#include "slam/tracking/Lanes4Math.h"

namespace velan {

// The motion's translation and the photometric noise, the same for every point.
struct PhotometricWeightTerms {
  float tx, ty, tz;
  float pixelNoise2;
};

inline float photometricWeight(const PhotometricWeightTerms& m, float x, float y, float z, float d, float dx,
                               float dy, float s) {
  const float g0 = (m.tx * z - m.tz * x) / (z * z * d);
  const float g1 = (m.ty * z - m.tz * y) / (z * z * d);
  const float e = dx * g0 + dy * g1;
  return 1.0f / (m.pixelNoise2 + s * e * e);
}

struct PhotometricWeightTerms4 {
  explicit PhotometricWeightTerms4(const PhotometricWeightTerms& m)
      : tx(lanes4Broadcast(m.tx)),
        ty(lanes4Broadcast(m.ty)),
        tz(lanes4Broadcast(m.tz)),
        pixelNoise2(lanes4Broadcast(m.pixelNoise2)) {}
  Lanes4 tx, ty, tz;
  Lanes4 pixelNoise2;
};

// Lane k belongs to the k-th point; zzdInv receives 1 / (z z d) per lane.
inline Lanes4 photometricWeight4(const PhotometricWeightTerms4& m, const Lanes4& x, const Lanes4& y,
                                 const Lanes4& z, const Lanes4& d, const Lanes4& dx, const Lanes4& dy,
                                 const Lanes4& s, Lanes4& zzdInv) {
  zzdInv = lanes4ApproxReciprocal(lanes4Mul(lanes4Mul(z, z), d));
  const Lanes4 g0 = lanes4Mul(lanes4Sub(lanes4Mul(m.tx, z), lanes4Mul(m.tz, x)), zzdInv);
  const Lanes4 g1 = lanes4Mul(lanes4Sub(lanes4Mul(m.ty, z), lanes4Mul(m.tz, y)), zzdInv);
  const Lanes4 e = lanes4Add(lanes4Mul(dx, g0), lanes4Mul(dy, g1));
  return lanes4ApproxReciprocal(lanes4Add(m.pixelNoise2, lanes4Mul(s, lanes4Mul(e, e))));
}

}  // namespace velan

// The Jacobian of a photometric residual with respect to a left increment
// (translation, then rotation) of a reference-to-frame motion, shared by the
// SE(3) and Sim(3) trackers, one point at a time and four points at a time.
//
// At the warped point (x, y, z) with q = 1 / z and the focal-scaled frame
// gradient (gx, gy):
//   q gx, q gy, -(x gx + y gy) q^2,
//   -(x y q^2) gx - (1 + y^2 q^2) gy, (1 + x^2 q^2) gx + (x y q^2) gy, (x gy - y gx) q.
// A scale increment does not move the projection, so the Sim(3) tracker uses
// the same six entries for its photometric row.
//
// The caller passes q so that it can reuse it (the Sim(3) depth row needs it);
// both forms evaluate the entries in one fixed order, so the trackers' results
// do not depend on which of them calls.
#pragma once

#include <Eigen/Core>

#include "slam/tracking/Lanes4Math.h"

namespace velan {

inline void photometricJacobian(float x, float y, float q, float gx, float gy, Eigen::Matrix<float, 6, 1>& J) {
  const float qq = q * q;
  J[0] = q * gx;
  J[1] = q * gy;
  J[2] = -(x * gx + y * gy) * qq;
  J[3] = -(x * y * qq) * gx - (1 + y * y * qq) * gy;
  J[4] = (1 + x * x * qq) * gx + (x * y * qq) * gy;
  J[5] = (-y * gx + x * gy) * q;
}

// Lane k of J holds the entries of the k-th point.
inline void photometricJacobian4(const Lanes4& x, const Lanes4& y, const Lanes4& q, const Lanes4& gx,
                                 const Lanes4& gy, Lanes4 (&J)[6]) {
  const Lanes4 zero = lanes4Zero();
  const Lanes4 one = lanes4Broadcast(1.0f);
  const Lanes4 qq = lanes4Mul(q, q);
  const Lanes4 xyqq = lanes4Mul(lanes4Mul(x, y), qq);
  J[0] = lanes4Mul(q, gx);
  J[1] = lanes4Mul(q, gy);
  J[2] = lanes4Sub(zero, lanes4Mul(lanes4Add(lanes4Mul(x, gx), lanes4Mul(y, gy)), qq));
  J[3] = lanes4Sub(lanes4Sub(zero, lanes4Mul(xyqq, gx)), lanes4Mul(lanes4Add(one, lanes4Mul(lanes4Mul(y, y), qq)), gy));
  J[4] = lanes4Add(lanes4Mul(lanes4Add(one, lanes4Mul(lanes4Mul(x, x), qq)), gx), lanes4Mul(xyqq, gy));
  J[5] = lanes4Mul(lanes4Sub(lanes4Mul(x, gy), lanes4Mul(y, gx)), q);
}

}  // namespace velan

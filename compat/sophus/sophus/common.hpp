// Shared pieces of our small stand-in for the Sophus Lie-group library:
// the error type, the small-angle thresholds and the scalar coefficients of
// the left Jacobian of Sim(3) (which SE(3) uses with a zero log-scale).
//
// Conventions of this layer (they differ from the upstream library):
// - A scaled rotation stores an unnormalised quaternion q whose norm |q| IS
//   the scale; a point p maps to |q| * R(q/|q|) p.
// - Tangent vectors list translation x, y, z, then rotation x, y, z, then the
//   logarithm of the scale (Sim(3): 7 entries, SE(3): 6, ScSO(3): rotation
//   then log-scale, 4 entries).
#pragma once

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace Sophus {

// Thrown when an operation is asked for something that has no group element
// as answer: a non-positive scale, or a rotation from a zero quaternion.
// Arithmetic on not-a-number inputs does not throw; it propagates NaN so that
// callers can detect a failed numerical step themselves.
class GroupError : public std::domain_error {
 public:
  explicit GroupError(const std::string& what) : std::domain_error(what) {}
};

namespace detail {

// Below this angle (or log-scale) the closed forms divide by (nearly) zero or
// cancel badly, so Taylor series take over. eps^(1/6) keeps the truncation
// error of the series used (through the fourth power) far below rounding:
// about 2.4e-3 for double and 7.0e-2 for float.
template <class T>
T smallThreshold() {
  static const T value = std::pow(std::numeric_limits<T>::epsilon(), T(1) / T(6));
  return value;
}

// (e^x - 1) / x, exact to rounding also at and near x = 0.
template <class T>
T expm1OverX(T x) {
  using std::abs;
  if (abs(x) < smallThreshold<T>()) {
    return T(1) + x * (T(1) / T(2) + x * (T(1) / T(6) + x * (T(1) / T(24) + x / T(120))));
  }
  return std::expm1(x) / x;
}

// The moments I_n(s) = integral over [0, 1] of t^n e^(s t) dt for n = 0..6.
// They are the derivatives of (e^s - 1)/s and give the small-angle series of
// the Sim(3) Jacobian. For |s| <= 2 the power series
// I_n = sum_k s^k / (k! (n + k + 1)) converges quickly and has no
// cancellation; beyond that the recurrence I_n = (e^s - n I_(n-1)) / s
// amplifies rounding by at most n / |s| per step.
template <class T>
void expMoments(T s, T (&moments)[7]) {
  using std::abs;
  if (abs(s) <= T(2)) {
    for (int n = 0; n < 7; ++n) {
      T term = T(1);  // s^k / k!
      T sum = T(1) / T(n + 1);
      for (int k = 1; k < 60; ++k) {
        term *= s / T(k);
        const T add = term / T(n + k + 1);
        sum += add;
        if (abs(add) <= std::numeric_limits<T>::epsilon() * abs(sum)) break;
      }
      moments[n] = sum;
    }
    return;
  }
  const T e = std::exp(s);
  moments[0] = std::expm1(s) / s;
  for (int n = 1; n < 7; ++n) moments[n] = (e - T(n) * moments[n - 1]) / s;
}

// Coefficients of W = a I + b Omega + c Omega^2, the integral over [0, 1] of
// exp(t (sigma I + Omega)) dt, where Omega is the cross-product matrix of a
// rotation vector of length theta. W maps the translation part of a Sim(3)
// tangent to the translation of its exponential; with sigma = 0 it is the
// SE(3) matrix V.
//
// With z = sigma + i theta and F(z) = (e^z - 1) / z:
//   a = F(sigma), b = Im F(z) / theta, c = (F(sigma) - Re F(z)) / theta^2.
// For theta at or above the small threshold these are evaluated in closed
// form, with e^sigma cos(theta) - 1 formed from expm1 and sin^2(theta/2) so
// that nothing cancels near sigma = 0; the absolute error of W stays at a few
// ulps. Below it, the Taylor expansion of F around sigma in i theta is used:
//   b = I1 - theta^2 I3 / 6 + theta^4 I5 / 120,
//   c = I2 / 2 - theta^2 I4 / 24 + theta^4 I6 / 720,
// which also covers sigma = 0 and theta = 0 exactly.
template <class T>
struct JacobianCoefficients {
  T a, b, c;
};

template <class T>
JacobianCoefficients<T> sim3Jacobian(T sigma, T theta) {
  JacobianCoefficients<T> k;
  if (theta < smallThreshold<T>()) {
    T m[7];
    expMoments(sigma, m);
    const T t2 = theta * theta;
    k.a = m[0];
    k.b = m[1] - t2 * m[3] / T(6) + t2 * t2 * m[5] / T(120);
    k.c = m[2] / T(2) - t2 * m[4] / T(24) + t2 * t2 * m[6] / T(720);
    return k;
  }
  const T em1 = std::expm1(sigma);
  const T e = em1 + T(1);
  const T sinTheta = std::sin(theta);
  const T cosTheta = std::cos(theta);
  const T halfSin = std::sin(theta / T(2));
  const T ecm1 = em1 * cosTheta - T(2) * halfSin * halfSin;  // e^sigma cos(theta) - 1
  const T r2 = sigma * sigma + theta * theta;
  const T imF = (sigma * e * sinTheta - theta * ecm1) / r2;
  const T reF = (sigma * ecm1 + theta * e * sinTheta) / r2;
  k.a = expm1OverX(sigma);
  k.b = imF / theta;
  k.c = (k.a - reF) / (theta * theta);
  return k;
}

// Coefficients of W^-1 = x I + y Omega + z Omega^2 for the W above. Since
// Omega^3 = -theta^2 Omega, multiplying out W W^-1 = I gives a 2x2 system in
// y and z with determinant (a - c theta^2)^2 + b^2 theta^2, which is positive
// for every rotation angle up to pi.
template <class T>
JacobianCoefficients<T> sim3JacobianInverse(const JacobianCoefficients<T>& w, T theta) {
  const T t2 = theta * theta;
  const T p = w.a - w.c * t2;
  const T det = p * p + w.b * w.b * t2;
  JacobianCoefficients<T> inv;
  inv.a = T(1) / w.a;
  inv.b = -w.b / det;
  inv.c = inv.a * (w.b * w.b - p * w.c) / det;
  return inv;
}

// a I + b Omega + c Omega^2 applied to v, with Omega the cross-product
// matrix of omega.
template <class T>
Eigen::Matrix<T, 3, 1> applyJacobian(const JacobianCoefficients<T>& k,
                                     const Eigen::Matrix<T, 3, 1>& omega,
                                     const Eigen::Matrix<T, 3, 1>& v) {
  const Eigen::Matrix<T, 3, 1> ov = omega.cross(v);
  return k.a * v + k.b * ov + k.c * omega.cross(ov);
}

}  // namespace detail
}  // namespace Sophus

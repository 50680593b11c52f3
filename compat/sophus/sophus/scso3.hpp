// ScSO(3), scaled rotations p -> s R p with s > 0, stored as ONE unnormalised
// quaternion q whose norm is the scale: s = |q|, R = R(q / |q|). Quaternion
// products then multiply scales and compose rotations, and the inverse is the
// quaternion inverse (norm 1/s). Part of our small stand-in for the Sophus
// Lie-group library (which uses the squared norm instead; see
// sophus/common.hpp). Tangent: rotation x, y, z, then log-scale.
#pragma once

#include "sophus/so3.hpp"

namespace Sophus {

template <class T>
class ScSO3Group {
 public:
  using Scalar = T;
  using Point = Eigen::Matrix<T, 3, 1>;
  using Tangent = Eigen::Matrix<T, 4, 1>;
  using Adjoint = Eigen::Matrix<T, 4, 4>;
  using Transformation = Eigen::Matrix<T, 3, 3>;
  using QuaternionType = Eigen::Quaternion<T>;
  static constexpr int DoF = 4;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  ScSO3Group() : q_(QuaternionType::Identity()) {}

  // Takes the quaternion as it is: its norm becomes the scale. A zero
  // quaternion gives the degenerate scale 0 (no error: callers such as the
  // trackers test scale() themselves).
  explicit ScSO3Group(const QuaternionType& q) : q_(q) {}

  // From a scaled rotation matrix s R: s = cbrt(det), which must be > 0.
  explicit ScSO3Group(const Transformation& sR) { setScaledRotationMatrix(sR); }

  // A rotation with a scale (> 0, else GroupError).
  explicit ScSO3Group(const SO3Group<T>& so3, T scale = T(1)) : q_(so3.quaternion()) {
    setScale(scale);
  }

  // exp(omega, sigma) = quaternion of exp(omega) times e^sigma.
  static ScSO3Group exp(const Tangent& a) {
    const SO3Group<T> r = SO3Group<T>::exp(a.template head<3>());
    ScSO3Group s;
    s.q_.coeffs() = std::exp(a[3]) * r.quaternion().coeffs();
    return s;
  }

  Tangent log() const {
    const T n = q_.norm();
    Tangent a;
    a.template head<3>() = rotation().log();
    a[3] = std::log(n);
    return a;
  }

  ScSO3Group inverse() const {
    ScSO3Group r;
    r.q_ = q_.inverse();  // conjugate / |q|^2: norm 1/s, rotation R^T
    return r;
  }

  ScSO3Group& operator*=(const ScSO3Group& other) {
    q_ = q_ * other.q_;
    return *this;
  }
  ScSO3Group operator*(const ScSO3Group& other) const {
    ScSO3Group r = *this;
    r *= other;
    return r;
  }

  Point operator*(const Point& p) const {
    const T n = q_.norm();
    if (n == T(0)) return Point::Zero();
    const QuaternionType unit(q_.coeffs() / n);
    return n * (unit * p);
  }

  // Adjoint on (omega, sigma): the rotation acts on omega, sigma is unchanged.
  Adjoint Adj() const {
    Adjoint a = Adjoint::Identity();
    a.template topLeftCorner<3, 3>() = rotationMatrix();
    return a;
  }

  // s R.
  Transformation matrix() const { return scale() * rotationMatrix(); }
  // R, without the scale.
  Transformation rotationMatrix() const { return rotation().matrix(); }

  T scale() const { return q_.norm(); }

  // Keeps the rotation; s must be > 0 and the current quaternion non-zero.
  void setScale(T s) {
    if (!(s > T(0))) throw GroupError("ScSO3Group::setScale: scale must be positive");
    const T n = q_.norm();
    if (n == T(0)) throw GroupError("ScSO3Group::setScale: zero quaternion has no rotation");
    q_.coeffs() *= s / n;
  }

  // The stored quaternion; its norm is the scale.
  const QuaternionType& quaternion() const { return q_; }
  void setQuaternion(const QuaternionType& q) { q_ = q; }

  // Keeps the scale.
  void setRotationMatrix(const Transformation& R) {
    const T s = scale();
    QuaternionType unit(R);
    unit.normalize();
    q_.coeffs() = s * unit.coeffs();
  }

  void setScaledRotationMatrix(const Transformation& sR) {
    const T s = std::cbrt(sR.determinant());
    if (!(s > T(0))) throw GroupError("ScSO3Group: scaled rotation must have positive determinant");
    QuaternionType unit(Transformation(sR / s));
    unit.normalize();
    q_.coeffs() = s * unit.coeffs();
  }

  // The rotation part alone (normalised quaternion).
  SO3Group<T> so3() const { return rotation(); }

  template <class NewScalar>
  ScSO3Group<NewScalar> cast() const {
    return ScSO3Group<NewScalar>(q_.template cast<NewScalar>());
  }

 private:
  SO3Group<T> rotation() const {
    const T n = q_.norm();
    if (n == T(0)) return SO3Group<T>();
    return SO3Group<T>(q_);
  }

  QuaternionType q_;
};

using ScSO3f = ScSO3Group<float>;
using ScSO3d = ScSO3Group<double>;

}  // namespace Sophus

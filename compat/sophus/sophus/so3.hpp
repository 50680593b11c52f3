// SO(3), the rotation group, as a unit quaternion. Part of our small
// stand-in for the Sophus Lie-group library (see sophus/common.hpp for the
// conventions shared by all groups).
#pragma once

#include "sophus/common.hpp"

namespace Sophus {

template <class T>
class SO3Group {
 public:
  using Scalar = T;
  using Point = Eigen::Matrix<T, 3, 1>;
  using Tangent = Eigen::Matrix<T, 3, 1>;
  using Adjoint = Eigen::Matrix<T, 3, 3>;
  using Transformation = Eigen::Matrix<T, 3, 3>;
  using QuaternionType = Eigen::Quaternion<T>;
  static constexpr int DoF = 3;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  SO3Group() : q_(QuaternionType::Identity()) {}

  // The quaternion is normalised; a zero quaternion throws GroupError.
  explicit SO3Group(const QuaternionType& q) { setQuaternion(q); }

  // From a rotation matrix (through Eigen's conversion, then normalised).
  explicit SO3Group(const Transformation& R) { setRotationMatrix(R); }

  // exp of a rotation vector: q = (cos(theta/2), sin(theta/2)/theta * omega).
  static SO3Group exp(const Tangent& omega) {
    const T theta = omega.norm();
    T halfSinc;  // sin(theta/2) / theta
    if (theta < detail::smallThreshold<T>()) {
      const T t2 = theta * theta;
      halfSinc = T(1) / T(2) - t2 / T(48) + t2 * t2 / T(3840);
    } else {
      halfSinc = std::sin(theta / T(2)) / theta;
    }
    SO3Group r;
    r.q_ = QuaternionType(std::cos(theta / T(2)), halfSinc * omega.x(), halfSinc * omega.y(),
                          halfSinc * omega.z());
    return r;
  }

  // Rotation vector of length in [0, pi]. The angle comes from
  // 2 atan2(|v|, w) on the quaternion with w >= 0, which is accurate at 0,
  // near pi and everywhere between; near 0 the factor 2 atan(|v|/w) / |v| is
  // taken from its series.
  Tangent log() const {
    QuaternionType q = q_;
    if (q.w() < T(0)) q.coeffs() = -q.coeffs();
    const T n = q.vec().norm();
    T factor;
    if (n < detail::smallThreshold<T>()) {
      const T x2 = (n / q.w()) * (n / q.w());
      factor = T(2) / q.w() * (T(1) - x2 / T(3) + x2 * x2 / T(5));
    } else {
      factor = T(2) * std::atan2(n, q.w()) / n;
    }
    return factor * q.vec();
  }

  SO3Group inverse() const {
    SO3Group r;
    r.q_ = q_.conjugate();
    return r;
  }

  // Product of rotations; renormalised so that rounding does not accumulate.
  SO3Group& operator*=(const SO3Group& other) {
    q_ = q_ * other.q_;
    q_.normalize();
    return *this;
  }
  SO3Group operator*(const SO3Group& other) const {
    SO3Group r = *this;
    r *= other;
    return r;
  }

  Point operator*(const Point& p) const { return q_ * p; }

  // The adjoint of SO(3) is the rotation matrix itself.
  Adjoint Adj() const { return matrix(); }

  Transformation matrix() const { return q_.toRotationMatrix(); }
  Transformation rotationMatrix() const { return matrix(); }

  const QuaternionType& quaternion() const { return q_; }
  const QuaternionType& unit_quaternion() const { return q_; }

  void setQuaternion(const QuaternionType& q) {
    const T n = q.norm();
    if (n == T(0)) throw GroupError("SO3Group: zero quaternion has no rotation");
    q_.coeffs() = q.coeffs() / n;
  }

  void setRotationMatrix(const Transformation& R) {
    q_ = QuaternionType(R);
    q_.normalize();
  }

  template <class NewScalar>
  SO3Group<NewScalar> cast() const {
    SO3Group<NewScalar> r;
    r.setQuaternion(q_.template cast<NewScalar>());
    return r;
  }

  // Cross-product matrix: hat(w) v = w x v.
  static Transformation hat(const Tangent& w) {
    Transformation m;
    m << T(0), -w.z(), w.y(), w.z(), T(0), -w.x(), -w.y(), w.x(), T(0);
    return m;
  }

 private:
  QuaternionType q_;
};

using SO3f = SO3Group<float>;
using SO3d = SO3Group<double>;

}  // namespace Sophus

// Sim(3), similarities p -> s R p + t, as a scaled rotation (an unnormalised
// quaternion whose norm is the scale s, see sophus/scso3.hpp) plus a
// translation. Part of our small stand-in for the Sophus Lie-group library.
// Tangent: translation part x, y, z, rotation x, y, z, log-scale.
#pragma once

#include "sophus/scso3.hpp"
#include "sophus/se3.hpp"

namespace Sophus {

template <class T>
class Sim3Group {
 public:
  using Scalar = T;
  using Point = Eigen::Matrix<T, 3, 1>;
  using Tangent = Eigen::Matrix<T, 7, 1>;
  using Adjoint = Eigen::Matrix<T, 7, 7>;
  using Transformation = Eigen::Matrix<T, 4, 4>;
  using Matrix3 = Eigen::Matrix<T, 3, 3>;
  using Matrix3x4 = Eigen::Matrix<T, 3, 4>;
  using QuaternionType = Eigen::Quaternion<T>;
  static constexpr int DoF = 7;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  Sim3Group() : translation_(Point::Zero()) {}
  Sim3Group(const ScSO3Group<T>& scso3, const Point& t) : scso3_(scso3), translation_(t) {}
  // The quaternion is taken as it is: its norm is the scale.
  Sim3Group(const QuaternionType& q, const Point& t) : scso3_(q), translation_(t) {}
  // From a scaled rotation matrix s R (s = cbrt(det) > 0, else GroupError).
  Sim3Group(const Matrix3& sR, const Point& t) : scso3_(sR), translation_(t) {}
  // A rigid motion as a similarity of scale 1.
  explicit Sim3Group(const SE3Group<T>& se3)
      : scso3_(se3.quaternion()), translation_(se3.translation()) {}

  // exp(upsilon, omega, sigma) = (e^sigma exp(omega), W upsilon), where W is
  // the integral over [0, 1] of exp(t (sigma I + hat(omega))) dt, the left
  // Jacobian with the coupled rotation and scale terms
  // (detail::sim3Jacobian documents its stable evaluation).
  static Sim3Group exp(const Tangent& xi) {
    const Point upsilon = xi.template head<3>();
    const Point omega = xi.template segment<3>(3);
    const T sigma = xi[6];
    const auto w = detail::sim3Jacobian(sigma, omega.norm());
    typename ScSO3Group<T>::Tangent rs;
    rs.template head<3>() = omega;
    rs[3] = sigma;
    return Sim3Group(ScSO3Group<T>::exp(rs), detail::applyJacobian(w, omega, upsilon));
  }

  Tangent log() const {
    const typename ScSO3Group<T>::Tangent rs = scso3_.log();
    const Point omega = rs.template head<3>();
    const T sigma = rs[3];
    const T theta = omega.norm();
    const auto wInv = detail::sim3JacobianInverse(detail::sim3Jacobian(sigma, theta), theta);
    Tangent xi;
    xi.template head<3>() = detail::applyJacobian(wInv, omega, translation_);
    xi.template segment<3>(3) = omega;
    xi[6] = sigma;
    return xi;
  }

  Sim3Group inverse() const {
    const ScSO3Group<T> inv = scso3_.inverse();
    return Sim3Group(inv, -(inv * translation_));
  }

  Sim3Group& operator*=(const Sim3Group& other) {
    translation_ += scso3_ * other.translation_;
    scso3_ *= other.scso3_;
    return *this;
  }
  Sim3Group operator*(const Sim3Group& other) const {
    Sim3Group r = *this;
    r *= other;
    return r;
  }

  Point operator*(const Point& p) const { return scso3_ * p + translation_; }

  // T exp(xi) T^-1 = exp(Adj xi) in the tangent order above:
  //   [s R   hat(t) R   -t]
  //   [0     R           0]
  //   [0     0           1]
  Adjoint Adj() const {
    const Matrix3 R = scso3_.rotationMatrix();
    Adjoint a = Adjoint::Zero();
    a.template block<3, 3>(0, 0) = scso3_.scale() * R;
    a.template block<3, 3>(0, 3) = SO3Group<T>::hat(translation_) * R;
    a.template block<3, 1>(0, 6) = -translation_;
    a.template block<3, 3>(3, 3) = R;
    a(6, 6) = T(1);
    return a;
  }

  // [s R  t; 0 0 0 1].
  Transformation matrix() const {
    Transformation m = Transformation::Identity();
    m.template topRows<3>() = matrix3x4();
    return m;
  }
  // [s R  t].
  Matrix3x4 matrix3x4() const {
    Matrix3x4 m;
    m.template leftCols<3>() = scso3_.matrix();
    m.col(3) = translation_;
    return m;
  }
  // R without the scale.
  Matrix3 rotationMatrix() const { return scso3_.rotationMatrix(); }
  // s R.
  Matrix3 scaledRotationMatrix() const { return scso3_.matrix(); }

  T scale() const { return scso3_.scale(); }
  // Keeps rotation and translation; s > 0, else GroupError.
  void setScale(T s) { scso3_.setScale(s); }

  // The stored quaternion; its norm is the scale.
  const QuaternionType& quaternion() const { return scso3_.quaternion(); }
  void setQuaternion(const QuaternionType& q) { scso3_.setQuaternion(q); }
  // Keeps the scale.
  void setRotationMatrix(const Matrix3& R) { scso3_.setRotationMatrix(R); }

  const ScSO3Group<T>& scso3() const { return scso3_; }
  ScSO3Group<T>& scso3() { return scso3_; }
  const Point& translation() const { return translation_; }
  Point& translation() { return translation_; }

  template <class NewScalar>
  Sim3Group<NewScalar> cast() const {
    return Sim3Group<NewScalar>(scso3_.template cast<NewScalar>(),
                                translation_.template cast<NewScalar>());
  }

 private:
  ScSO3Group<T> scso3_;
  Point translation_;
};

using Sim3f = Sim3Group<float>;
using Sim3d = Sim3Group<double>;

}  // namespace Sophus

// SE(3), rigid motions p -> R p + t. Part of our small stand-in for the
// Sophus Lie-group library (see sophus/common.hpp for the conventions).
// Tangent: translation part x, y, z, then rotation x, y, z.
#pragma once

#include "sophus/so3.hpp"

namespace Sophus {

template <class T>
class SE3Group {
 public:
  using Scalar = T;
  using Point = Eigen::Matrix<T, 3, 1>;
  using Tangent = Eigen::Matrix<T, 6, 1>;
  using Adjoint = Eigen::Matrix<T, 6, 6>;
  using Transformation = Eigen::Matrix<T, 4, 4>;
  using Matrix3 = Eigen::Matrix<T, 3, 3>;
  using Matrix3x4 = Eigen::Matrix<T, 3, 4>;
  using QuaternionType = Eigen::Quaternion<T>;
  static constexpr int DoF = 6;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  SE3Group() : translation_(Point::Zero()) {}
  SE3Group(const SO3Group<T>& so3, const Point& t) : so3_(so3), translation_(t) {}
  // The quaternion is normalised, so the rigid part of a similarity is
  // SE3Group(sim.quaternion(), sim.translation()).
  SE3Group(const QuaternionType& q, const Point& t) : so3_(q), translation_(t) {}
  SE3Group(const Matrix3& R, const Point& t) : so3_(R), translation_(t) {}

  // exp(upsilon, omega) = (exp(omega), V upsilon) with V the SE(3) left
  // Jacobian (the Sim(3) one at zero log-scale, see detail::sim3Jacobian).
  static SE3Group exp(const Tangent& xi) {
    const Point upsilon = xi.template head<3>();
    const Point omega = xi.template tail<3>();
    const auto v = detail::sim3Jacobian(T(0), omega.norm());
    return SE3Group(SO3Group<T>::exp(omega), detail::applyJacobian(v, omega, upsilon));
  }

  Tangent log() const {
    const Point omega = so3_.log();
    const T theta = omega.norm();
    const auto vInv = detail::sim3JacobianInverse(detail::sim3Jacobian(T(0), theta), theta);
    Tangent xi;
    xi.template head<3>() = detail::applyJacobian(vInv, omega, translation_);
    xi.template tail<3>() = omega;
    return xi;
  }

  SE3Group inverse() const {
    const SO3Group<T> rInv = so3_.inverse();
    return SE3Group(rInv, -(rInv * translation_));
  }

  SE3Group& operator*=(const SE3Group& other) {
    translation_ += so3_ * other.translation_;
    so3_ *= other.so3_;
    return *this;
  }
  SE3Group operator*(const SE3Group& other) const {
    SE3Group r = *this;
    r *= other;
    return r;
  }

  Point operator*(const Point& p) const { return so3_ * p + translation_; }

  // T exp(xi) T^-1 = exp(Adj xi):  [R  hat(t) R; 0  R].
  Adjoint Adj() const {
    const Matrix3 R = so3_.matrix();
    Adjoint a;
    a.template block<3, 3>(0, 0) = R;
    a.template block<3, 3>(0, 3) = SO3Group<T>::hat(translation_) * R;
    a.template block<3, 3>(3, 0).setZero();
    a.template block<3, 3>(3, 3) = R;
    return a;
  }

  Transformation matrix() const {
    Transformation m = Transformation::Identity();
    m.template topRows<3>() = matrix3x4();
    return m;
  }
  Matrix3x4 matrix3x4() const {
    Matrix3x4 m;
    m.template leftCols<3>() = so3_.matrix();
    m.col(3) = translation_;
    return m;
  }
  Matrix3 rotationMatrix() const { return so3_.matrix(); }

  const QuaternionType& quaternion() const { return so3_.quaternion(); }
  const QuaternionType& unit_quaternion() const { return so3_.quaternion(); }
  void setQuaternion(const QuaternionType& q) { so3_.setQuaternion(q); }
  void setRotationMatrix(const Matrix3& R) { so3_.setRotationMatrix(R); }

  const SO3Group<T>& so3() const { return so3_; }
  SO3Group<T>& so3() { return so3_; }
  const Point& translation() const { return translation_; }
  Point& translation() { return translation_; }

  template <class NewScalar>
  SE3Group<NewScalar> cast() const {
    return SE3Group<NewScalar>(so3_.template cast<NewScalar>(),
                               translation_.template cast<NewScalar>());
  }

 private:
  SO3Group<T> so3_;
  Point translation_;
};

using SE3f = SE3Group<float>;
using SE3d = SE3Group<double>;

}  // namespace Sophus

// Helpers shared by the Lie-group tests: per-group traits that build tangents
// and elements from plain parts (translation, rotation vector, log-scale) and
// give the 4x4 homogeneous forms used as independent references.
#pragma once

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <sophus/sophus.hpp>

namespace sophus_test {

using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;

// Parts of a tangent or element: translation u, rotation vector w, log-scale s.
struct Parts {
  Vector3d u = Vector3d::Zero();
  Vector3d w = Vector3d::Zero();
  double s = 0.0;
};

inline Matrix3d hat(const Vector3d& w) {
  Matrix3d m;
  m << 0, -w.z(), w.y(), w.z(), 0, -w.x(), -w.y(), w.x(), 0;
  return m;
}

template <class G>
struct Traits;

template <class T>
struct Traits<Sophus::SO3Group<T>> {
  using G = Sophus::SO3Group<T>;
  static constexpr bool kTranslation = false;
  static constexpr bool kScale = false;
  static typename G::Tangent tangent(const Parts& p) { return p.w.cast<T>(); }
  static Parts parts(const typename G::Tangent& xi) {
    Parts p;
    p.w = xi.template cast<double>();
    return p;
  }
  static G make(const Eigen::Quaterniond& unit, const Vector3d&, double) {
    return G(unit.cast<T>());
  }
};

template <class T>
struct Traits<Sophus::SE3Group<T>> {
  using G = Sophus::SE3Group<T>;
  static constexpr bool kTranslation = true;
  static constexpr bool kScale = false;
  static typename G::Tangent tangent(const Parts& p) {
    typename G::Tangent xi;
    xi << p.u.cast<T>(), p.w.cast<T>();
    return xi;
  }
  static Parts parts(const typename G::Tangent& xi) {
    Parts p;
    p.u = xi.template head<3>().template cast<double>();
    p.w = xi.template tail<3>().template cast<double>();
    return p;
  }
  static G make(const Eigen::Quaterniond& unit, const Vector3d& t, double) {
    return G(unit.cast<T>(), t.cast<T>());
  }
};

template <class T>
struct Traits<Sophus::ScSO3Group<T>> {
  using G = Sophus::ScSO3Group<T>;
  static constexpr bool kTranslation = false;
  static constexpr bool kScale = true;
  static typename G::Tangent tangent(const Parts& p) {
    typename G::Tangent xi;
    xi << p.w.cast<T>(), T(p.s);
    return xi;
  }
  static Parts parts(const typename G::Tangent& xi) {
    Parts p;
    p.w = xi.template head<3>().template cast<double>();
    p.s = double(xi[3]);
    return p;
  }
  static G make(const Eigen::Quaterniond& unit, const Vector3d&, double logScale) {
    Eigen::Quaterniond q(unit.coeffs() * std::exp(logScale));
    return G(q.cast<T>());
  }
};

template <class T>
struct Traits<Sophus::Sim3Group<T>> {
  using G = Sophus::Sim3Group<T>;
  static constexpr bool kTranslation = true;
  static constexpr bool kScale = true;
  static typename G::Tangent tangent(const Parts& p) {
    typename G::Tangent xi;
    xi << p.u.cast<T>(), p.w.cast<T>(), T(p.s);
    return xi;
  }
  static Parts parts(const typename G::Tangent& xi) {
    Parts p;
    p.u = xi.template head<3>().template cast<double>();
    p.w = xi.template segment<3>(3).template cast<double>();
    p.s = double(xi[6]);
    return p;
  }
  static G make(const Eigen::Quaterniond& unit, const Vector3d& t, double logScale) {
    Eigen::Quaterniond q(unit.coeffs() * std::exp(logScale));
    return G(q.cast<T>(), t.cast<T>());
  }
};

// The Lie-algebra element of a tangent as a 4x4 matrix:
// [hat(w) + s I, u; 0, 0], with the parts a group does not have left zero.
template <class G>
Matrix4d algebra(const typename G::Tangent& xi) {
  const Parts p = Traits<G>::parts(xi);
  Matrix4d m = Matrix4d::Zero();
  m.topLeftCorner<3, 3>() = hat(p.w) + p.s * Matrix3d::Identity();
  m.topRightCorner<3, 1>() = p.u;
  return m;
}

// The element as a 4x4 homogeneous matrix in double precision.
template <class G>
Matrix4d homogeneous(const G& g) {
  const auto m = g.matrix().template cast<double>().eval();
  if constexpr (decltype(m)::RowsAtCompileTime == 4) {
    return m;
  } else {
    Matrix4d h = Matrix4d::Identity();
    h.topLeftCorner<3, 3>() = m;
    return h;
  }
}

// Tolerance per scalar type, relative to the magnitude of the values compared.
template <class T>
double tolerance();
template <>
inline double tolerance<double>() {
  return 1e-13;
}
template <>
inline double tolerance<float>() {
  return 5e-6;
}

// max |a - b| relative to 1 + max |b|.
template <class A, class B>
double relativeError(const A& a, const B& b) {
  const Eigen::MatrixXd da = a.template cast<double>();
  const Eigen::MatrixXd db = b.template cast<double>();
  return (da - db).cwiseAbs().maxCoeff() / (1.0 + db.cwiseAbs().maxCoeff());
}

inline Vector3d randomUnit(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  Vector3d v(n(rng), n(rng), n(rng));
  return v.normalized();
}

inline Vector3d randomVector(std::mt19937& rng, double range) {
  std::uniform_real_distribution<double> u(-range, range);
  return Vector3d(u(rng), u(rng), u(rng));
}

// A named set of parts: rotation angles where the formulas switch branches or
// become delicate (0, 1e-9, either side of the small-angle thresholds of both
// scalar types, near pi) crossed with log-scales (0, +-1e-9, +-2 and values
// either side of the series switch at 2), then random parts.
struct Sample {
  std::string name;
  Parts parts;
};

inline std::vector<Sample> samples(double maxAngle) {
  const double pi = 3.14159265358979323846;
  const std::vector<double> angles = {0.0,    1e-9,  2.3e-3, 2.5e-3, 0.069,
                                      0.071,  1.0,   3.0,    pi - 1e-6};
  const std::vector<double> logScales = {0.0, 1e-9, -1e-9, 2.0, -2.0, 1.9, 2.1, -2.1, 0.5};
  std::mt19937 rng(20240611);
  std::vector<Sample> out;
  for (double a : angles) {
    if (a > maxAngle) continue;
    for (double s : logScales) {
      Sample smp;
      smp.name = "angle " + std::to_string(a) + " (" + std::to_string(a - pi) +
                 " from pi), log-scale " + std::to_string(s);
      smp.parts.w = a * randomUnit(rng);
      smp.parts.u = randomVector(rng, 2.0);
      smp.parts.s = s;
      out.push_back(smp);
    }
  }
  std::uniform_real_distribution<double> angle(0.0, std::min(maxAngle, pi - 1e-3));
  std::uniform_real_distribution<double> logScale(-2.5, 2.5);
  for (int i = 0; i < 100; ++i) {
    Sample smp;
    smp.name = "random #" + std::to_string(i);
    smp.parts.w = angle(rng) * randomUnit(rng);
    smp.parts.u = randomVector(rng, 2.0);
    smp.parts.s = logScale(rng);
    out.push_back(smp);
  }
  return out;
}

// Random elements built without exp: uniformly random rotation, translation
// in [-3, 3]^3, log-scale in [-2, 2].
template <class G>
G randomElement(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
  q.normalize();
  std::uniform_real_distribution<double> logScale(-2.0, 2.0);
  return Traits<G>::make(q, randomVector(rng, 3.0), logScale(rng));
}

struct GroupNames {
  template <class G>
  static std::string GetName(int);
};

template <class G>
std::string groupName();
template <>
inline std::string groupName<Sophus::SO3f>() { return "SO3f"; }
template <>
inline std::string groupName<Sophus::SO3d>() { return "SO3d"; }
template <>
inline std::string groupName<Sophus::SE3f>() { return "SE3f"; }
template <>
inline std::string groupName<Sophus::SE3d>() { return "SE3d"; }
template <>
inline std::string groupName<Sophus::ScSO3f>() { return "ScSO3f"; }
template <>
inline std::string groupName<Sophus::ScSO3d>() { return "ScSO3d"; }
template <>
inline std::string groupName<Sophus::Sim3f>() { return "Sim3f"; }
template <>
inline std::string groupName<Sophus::Sim3d>() { return "Sim3d"; }

template <class G>
std::string GroupNames::GetName(int) {
  return groupName<G>();
}

}  // namespace sophus_test

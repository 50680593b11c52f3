// Fixed-size vectors with value semantics: exactly N elements of T stored
// contiguously, no other data and no heap storage.
#pragma once

#include <cmath>
#include <cstddef>
#include <ostream>

#include "math/algo.h"

namespace math {

template <typename T, int N>
class Vector {
 public:
  static constexpr int dim = N;
  using ValueType = T;

  // All elements 0.
  Vector() : v{} {}
  // Element copy from N values.
  explicit Vector(const T* values) {
    for (int i = 0; i < N; ++i) v[i] = values[i];
  }
  // Every element value.
  explicit Vector(T value) {
    for (int i = 0; i < N; ++i) v[i] = value;
  }
  Vector(T x, T y) : v{x, y} { static_assert(N == 2, "two values for a 2-vector"); }
  Vector(T x, T y, T z) : v{x, y, z} { static_assert(N == 3, "three values for a 3-vector"); }
  Vector(T x, T y, T z, T w) : v{x, y, z, w} { static_assert(N == 4, "four values for a 4-vector"); }
  // Element-wise conversion from another element type of the same size.
  template <typename O>
  explicit Vector(const Vector<O, N>& other) {
    for (int i = 0; i < N; ++i) v[i] = static_cast<T>(other[i]);
  }
  template <typename O>
  Vector& operator=(const Vector<O, N>& other) {
    for (int i = 0; i < N; ++i) v[i] = static_cast<T>(other[i]);
    return *this;
  }

  T& operator[](int i) { return v[i]; }
  const T& operator[](int i) const { return v[i]; }
  T* begin() { return v; }
  T* end() { return v + N; }
  const T* begin() const { return v; }
  const T* end() const { return v + N; }

  Vector operator+(const Vector& o) const { Vector r(*this); return r += o; }
  Vector operator-(const Vector& o) const { Vector r(*this); return r -= o; }
  Vector operator+(T s) const { Vector r(*this); for (T& e : r.v) e += s; return r; }
  Vector operator*(T s) const { Vector r(*this); return r *= s; }
  Vector operator/(T s) const { Vector r(*this); return r /= s; }
  Vector& operator+=(const Vector& o) { for (int i = 0; i < N; ++i) v[i] += o.v[i]; return *this; }
  Vector& operator-=(const Vector& o) { for (int i = 0; i < N; ++i) v[i] -= o.v[i]; return *this; }
  Vector& operator*=(T s) { for (T& e : v) e *= s; return *this; }
  Vector& operator/=(T s) {
    const algo::foreach_divide_by_const<T> divide(s);
    for (T& e : v) divide(e);
    return *this;
  }
  bool operator==(const Vector& o) const {
    for (int i = 0; i < N; ++i) if (!(v[i] == o.v[i])) return false;
    return true;
  }
  bool operator!=(const Vector& o) const { return !(*this == o); }

  T dot(const Vector& o) const {
    T sum = T(0);
    for (int i = 0; i < N; ++i) sum += v[i] * o.v[i];
    return sum;
  }
  T square_norm() const {
    T sum = T(0);
    for (const T& e : v) sum = algo::accum_squared_sum(sum, e);
    return sum;
  }
  // Square root in single precision of the squared norm.
  T norm() const { return static_cast<T>(std::sqrt(static_cast<float>(square_norm()))); }
  // Divides by the norm in place; a zero vector becomes non-numbers.
  Vector& normalize() { return *this /= norm(); }
  Vector normalized() const { Vector r(*this); return r.normalize(); }
  Vector negated() const {
    Vector r(*this);
    for (T& e : r.v) algo::foreach_negate_value(e);
    return r;
  }
  // Cross product (3-vectors only).
  Vector cross(const Vector& o) const {
    static_assert(N == 3, "cross product of 3-vectors");
    return Vector(v[1] * o.v[2] - v[2] * o.v[1], v[2] * o.v[0] - v[0] * o.v[2],
                  v[0] * o.v[1] - v[1] * o.v[0]);
  }

 private:
  T v[N];
};

// The elements separated by one blank, nothing after the last.
template <typename T, int N>
std::ostream& operator<<(std::ostream& out, const Vector<T, N>& vector) {
  for (int i = 0; i < N; ++i) {
    if (i > 0) out << ' ';
    out << vector[i];
  }
  return out;
}

using Vec2f = Vector<float, 2>;
using Vec3f = Vector<float, 3>;
using Vec4f = Vector<float, 4>;
using Vec3d = Vector<double, 3>;

}  // namespace math

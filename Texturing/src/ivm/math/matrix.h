// Fixed-size matrices with value semantics: R·C elements of T, row-major.
#pragma once

#include "math/vector.h"

namespace math {

template <typename T, int R, int C>
class Matrix {
 public:
  static constexpr int rows = R;
  static constexpr int cols = C;

  // All elements 0.
  Matrix() : m{} {}
  // Element copy from R·C row-major values.
  explicit Matrix(const T* values) {
    for (int i = 0; i < R * C; ++i) m[i] = values[i];
  }
  static Matrix identity() {
    static_assert(R == C, "identity of a square matrix");
    Matrix result;
    for (int i = 0; i < R; ++i) result(i, i) = T(1);
    return result;
  }

  T& operator()(int r, int c) { return m[r * C + c]; }
  const T& operator()(int r, int c) const { return m[r * C + c]; }
  T& operator[](int i) { return m[i]; }
  const T& operator[](int i) const { return m[i]; }
  T* begin() { return m; }
  const T* begin() const { return m; }

  // Matrix times column vector.
  Vector<T, R> mult(const Vector<T, C>& x) const {
    Vector<T, R> result;
    for (int r = 0; r < R; ++r) {
      T sum = T(0);
      for (int c = 0; c < C; ++c) sum += (*this)(r, c) * x[c];
      result[r] = sum;
    }
    return result;
  }
  // Matrix product, every element summed from 0 in the element type.
  template <int K>
  Matrix<T, R, K> mult(const Matrix<T, C, K>& other) const {
    Matrix<T, R, K> result;
    for (int r = 0; r < R; ++r) {
      for (int k = 0; k < K; ++k) {
        T sum = T(0);
        for (int c = 0; c < C; ++c) sum += (*this)(r, c) * other(c, k);
        result(r, k) = sum;
      }
    }
    return result;
  }
  // For a 4 × 4 transform: the first three rows applied to (x, w), without a
  // division by the fourth row.
  Vector<T, 3> mult(const Vector<T, 3>& x, T w) const {
    static_assert(R == 4 && C == 4, "affine product of a 4 x 4 matrix");
    Vector<T, 3> result;
    for (int r = 0; r < 3; ++r) {
      result[r] = (*this)(r, 0) * x[0] + (*this)(r, 1) * x[1] + (*this)(r, 2) * x[2] + (*this)(r, 3) * w;
    }
    return result;
  }
  Matrix<T, C, R> transposed() const {
    Matrix<T, C, R> result;
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < C; ++c) result(c, r) = (*this)(r, c);
    return result;
  }

 private:
  T m[R * C];
};

using Matrix3f = Matrix<float, 3, 3>;
using Matrix4f = Matrix<float, 4, 4>;

}  // namespace math

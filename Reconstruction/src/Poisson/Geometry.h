// Small value types of the Poisson solver: the three-component point and the
// 3x3 and 4x4 matrices with which samples are mapped into the unit cube.
#pragma once

#include <cmath>

namespace poisson {

// Three coordinates x, y, z; a default-constructed point is the origin.
template <typename Real>
struct Point3D {
  Real coords[3] = {0, 0, 0};

  Point3D() = default;
  Point3D(Real x, Real y, Real z) : coords{x, y, z} {}
  template <typename Other>
  explicit Point3D(const Point3D<Other>& p) : coords{Real(p[0]), Real(p[1]), Real(p[2])} {}

  Real& operator[](int i) { return coords[i]; }
  const Real& operator[](int i) const { return coords[i]; }

  Point3D& operator+=(const Point3D& p) {
    for (int i = 0; i < 3; i++) coords[i] += p.coords[i];
    return *this;
  }
  Point3D& operator-=(const Point3D& p) {
    for (int i = 0; i < 3; i++) coords[i] -= p.coords[i];
    return *this;
  }
  Point3D& operator*=(Real s) {
    for (int i = 0; i < 3; i++) coords[i] *= s;
    return *this;
  }
  Point3D& operator/=(Real s) {
    for (int i = 0; i < 3; i++) coords[i] /= s;
    return *this;
  }
  Point3D operator+(const Point3D& p) const { return Point3D(*this) += p; }
  Point3D operator-(const Point3D& p) const { return Point3D(*this) -= p; }
  Point3D operator*(Real s) const { return Point3D(*this) *= s; }
  Point3D operator/(Real s) const { return Point3D(*this) /= s; }
  Point3D operator-() const { return Point3D(-coords[0], -coords[1], -coords[2]); }
};

template <typename Real>
Real Dot(const Point3D<Real>& a, const Point3D<Real>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Square root, in double, of the single-precision sum of squares.
inline double Length(const Point3D<float>& p) {
  return std::sqrt(double(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
}

inline void CrossProduct(const Point3D<float>& a, const Point3D<float>& b, Point3D<float>& c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// 3x3 matrix stored by columns: coords[c][r] is column c, row r. All zero when
// default-constructed.
struct XForm3x3 {
  float coords[3][3] = {};

  static XForm3x3 Identity() {
    XForm3x3 m;
    for (int i = 0; i < 3; i++) m.coords[i][i] = 1;
    return m;
  }
  // Cofactor expansion along the first row.
  float determinant() const;
  // Entry (c, r) of the result is the cofactor of (r, c) over the determinant.
  XForm3x3 inverse() const;
  XForm3x3 transpose() const;
  Point3D<float> operator*(const Point3D<float>& p) const;
};

// 4x4 matrix stored by columns; the translation is column 3. All zero when
// default-constructed.
struct XForm4x4 {
  float coords[4][4] = {};

  static XForm4x4 Identity() {
    XForm4x4 m;
    for (int i = 0; i < 4; i++) m.coords[i][i] = 1;
    return m;
  }
  // Determinant of the 3x3 matrix left without column i and row j (remaining
  // columns i+1, i+2, i+3 and rows j+1, j+2, j+3, modulo 4).
  float subDeterminant(int i, int j) const;
  XForm4x4 inverse() const;
  // The upper-left 3x3 block.
  XForm3x3 upperLeft() const;
  // Affine map of a point: the fourth row is ignored.
  Point3D<float> operator*(const Point3D<float>& p) const;
};

// Index arithmetic of an implicit binary tree (root 0, children of k at 2k+1, 2k+2).
struct BinaryNode {
  static int CenterCount(int depth) { return 1 << depth; }
  static int CumulativeCenterCount(int maxDepth) { return (1 << (maxDepth + 1)) - 1; }
  static int Index(int depth, int offset) { return (1 << depth) + offset - 1; }
  static void DepthAndOffset(int idx, int& depth, int& offset) {
    int i = idx + 1;
    depth = -1;
    while (i) {
      i >>= 1;
      depth++;
    }
    offset = (idx + 1) - (1 << depth);
  }
};

}  // namespace poisson

/*
 * Computes determinants, inverses and point products of the column-stored matrices. Both inverses
 * divide cofactors by the determinant, which must not be zero, and XForm4x4 builds its cofactors
 * from 3x3 determinants taken by XForm3x3.
 */
#include "Reconstruction/src/Poisson/Geometry.h"

namespace poisson {

float XForm3x3::determinant() const {
  const auto& m = coords;
  return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
         m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
         m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
}

XForm3x3 XForm3x3::inverse() const {
  // Entry (c, r) of the inverse is the cofactor of entry (r, c) over the determinant.
  XForm3x3 out;
  const float d = determinant();
  for (int c = 0; c < 3; c++) {
    for (int r = 0; r < 3; r++) {
      // Taking the indices cyclically gives the cofactor its sign: for c = 0, r = 1 the columns
      // are 2 and 0, which already negates the minor.
      const int c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3;
      out.coords[c][r] = (coords[c1][r1] * coords[c2][r2] - coords[c2][r1] * coords[c1][r2]) / d;
    }
  }
  return out;
}

XForm3x3 XForm3x3::transpose() const {
  XForm3x3 out;
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++) out.coords[c][r] = coords[r][c];
  return out;
}

Point3D<float> XForm3x3::operator*(const Point3D<float>& p) const {
  Point3D<float> q;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) q[r] += coords[c][r] * p[c];
  return q;
}

float XForm4x4::subDeterminant(int i, int j) const {
  XForm3x3 m;
  // The wrapped order is a rotation of the three remaining indices and leaves the sign unchanged,
  // so inverse() must apply the alternating signs itself.
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++) m.coords[c][r] = coords[(i + 1 + c) % 4][(j + 1 + r) % 4];
  return m.determinant();
}

XForm4x4 XForm4x4::inverse() const {
  float d = 0;
  for (int i = 0; i < 4; i++) d += ((i & 1) ? -1.f : 1.f) * coords[i][0] * subDeterminant(i, 0);
  XForm4x4 out;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) out.coords[j][i] = (((i + j) & 1) ? -1.f : 1.f) * subDeterminant(i, j) / d;
  return out;
}

XForm3x3 XForm4x4::upperLeft() const {
  XForm3x3 m;
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++) m.coords[c][r] = coords[c][r];
  return m;
}

Point3D<float> XForm4x4::operator*(const Point3D<float>& p) const {
  Point3D<float> q;
  for (int r = 0; r < 3; r++) {
    float v = 0;
    for (int c = 0; c < 3; c++) v += coords[c][r] * p[c];
    // The point counts as having fourth coordinate 1, so the translation is added whole.
    q[r] = v + coords[3][r];
  }
  return q;
}

}  // namespace poisson

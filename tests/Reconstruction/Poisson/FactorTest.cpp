// Closed-form polynomial roots, the complex helpers, the linear solver and
// the minimal-area triangulation on cases with known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Reconstruction/src/Poisson/Factor.h"
#include "Reconstruction/src/Poisson/MinimalAreaTriangulation.h"

namespace {

using namespace poisson;

// Checks the closed-form root finders, the complex square root, the small linear solver, the edge
// key and the triangulation against answers known by hand. Roots come back as rows of {real,
// imaginary}, and the return value says how many rows were found. The quadratic and cubic tests
// also pin the order of the roots, while the quartic test sorts them first.
TEST(Factor, QuadraticRealComplexAndDegenerate) {
  double r[2][2];
  ASSERT_EQ(Factor(1, 0, -1, r, 1e-6), 2);
  EXPECT_DOUBLE_EQ(r[0][0], -1);
  EXPECT_DOUBLE_EQ(r[1][0], 1);
  ASSERT_EQ(Factor(1, 0, 1, r, 1e-6), 2);
  EXPECT_DOUBLE_EQ(r[0][0], 0);
  EXPECT_DOUBLE_EQ(r[0][1], -1);
  EXPECT_DOUBLE_EQ(r[1][1], 1);
  // A leading coefficient below the 1e-6 threshold drops the degree: 2t - 1 = 0 leaves the single
  // root 0.5.
  ASSERT_EQ(Factor(1e-9, 2, -1, r, 1e-6), 1);
  EXPECT_DOUBLE_EQ(r[0][0], 0.5);
  // With both leading coefficients below the threshold only a constant remains, so no root is
  // reported.
  EXPECT_EQ(Factor(1e-9, 1e-9, 1, r, 1e-6), 0);
}

TEST(Factor, CubicAndQuarticRoots) {
  double r[4][2];
  ASSERT_EQ(Factor(1, -6, 11, -6, r, 1e-6), 3);
  EXPECT_NEAR(r[0][0], 1, 1e-9);
  EXPECT_NEAR(r[1][0], 3, 1e-9);
  EXPECT_NEAR(r[2][0], 2, 1e-9);
  // The cube roots of 1 are 1 and -1/2 ± i * sqrt(3)/2; the positive imaginary part comes first.
  ASSERT_EQ(Factor(1, 0, 0, -1, r, 1e-6), 3);
  EXPECT_NEAR(r[0][0], 1, 1e-9);
  EXPECT_NEAR(r[1][0], -0.5, 1e-9);
  EXPECT_NEAR(r[1][1], 0.8660254, 1e-7);
  EXPECT_NEAR(r[2][1], -0.8660254, 1e-7);
  // (t - 1)(t - 2)(t - 3)(t - 4) = t^4 - 10 t^3 + 35 t^2 - 50 t + 24.
  ASSERT_EQ(Factor(1, -10, 35, -50, 24, r, 1e-6), 4);
  std::vector<double> re;
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(r[i][1], 0, 1e-6);
    re.push_back(r[i][0]);
  }
  std::sort(re.begin(), re.end());
  for (int i = 0; i < 4; i++) EXPECT_NEAR(re[size_t(i)], i + 1, 1e-6);
}

TEST(Factor, ComplexSquareRootAndSolve) {
  const double m4[2] = {-4, 0};
  double s[2];
  Sqrt(m4, s);
  EXPECT_NEAR(s[0], 0, 1e-12);
  EXPECT_NEAR(s[1], 2, 1e-12);
  // The system is 2x + y = 3 and x + 3y = 5, solved by x = 0.8 and y = 1.4.
  const double a[4] = {2, 1, 1, 3}, b[2] = {3, 5};
  double x[2] = {0, 0};
  ASSERT_EQ(Solve(a, b, x, 2), 1);
  EXPECT_NEAR(x[0], 0.8, 1e-12);
  EXPECT_NEAR(x[1], 1.4, 1e-12);
  const double singular[4] = {1, 0, 2, 0};
  double y[2] = {7, 7};
  EXPECT_EQ(Solve(singular, b, y, 2), 0);
  // A singular matrix is reported by 0, and the earlier content of the output stays.
  EXPECT_EQ(y[0], 7);
  EXPECT_EQ(EdgeKey(3, 9), EdgeKey(9, 3));
  // The smaller index goes into the high 32 bits, which makes the key independent of the edge's
  // direction.
  EXPECT_EQ(EdgeKey(3, 9), (3LL << 32) | 9);
}

TEST(MinimalAreaTriangulation, SquareTieTakesTheFirstSplit) {
  const std::vector<Point3D<float>> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  MinimalAreaTriangulation<float> mat;
  std::vector<TriangleIndex> t;
  // Either diagonal gives the same total area; the tie must go to the diagonal 0-2.
  mat.GetTriangulation(square, t);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].idx[0], 0);
  EXPECT_EQ(t[0].idx[1], 1);
  EXPECT_EQ(t[0].idx[2], 2);
  EXPECT_EQ(t[1].idx[0], 2);
  EXPECT_EQ(t[1].idx[1], 3);
  EXPECT_EQ(t[1].idx[2], 0);
}

TEST(MinimalAreaTriangulation, FoldedPolygonTakesTheSmallestArea) {
  // A hexagon folded along its long diagonal: the cheapest split keeps both
  // halves flat, so the total is the two halves' areas.
  std::vector<Point3D<float>> poly;
  for (int k = 0; k < 6; k++) {
    const double a = k * M_PI / 3;
    // Vertices 1 and 2 are lifted, while 0 and 3, the ends of the fold, stay at z = 0.
    const float z = (k == 1 || k == 2) ? 0.8f : 0.f;
    poly.emplace_back(float(std::cos(a)), float(std::sin(a)), z);
  }
  MinimalAreaTriangulation<float> mat;
  std::vector<TriangleIndex> t;
  mat.GetTriangulation(poly, t);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].idx[0], 0);
  EXPECT_EQ(t[0].idx[1], 1);
  double area = 0;
  for (const TriangleIndex& tri : t) {
    Point3D<float> n;
    CrossProduct(poly[size_t(tri.idx[1])] - poly[size_t(tri.idx[0])],
                 poly[size_t(tri.idx[2])] - poly[size_t(tri.idx[0])], n);
    // The cross product's length is twice the triangle's area. The factor stays in because GetArea
    // is compared on the same scale.
    area += Length(n);
    // Orientation of the polygon (counter-clockwise about +z) is kept.
    EXPECT_GT(n[2], -1e-6f);
  }
  EXPECT_NEAR(area, mat.GetArea(0, 1, poly), 1e-4);
}

}  // namespace

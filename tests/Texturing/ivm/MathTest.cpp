// Small vectors and matrices against hand-computed values and identities.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "math/accum.h"
#include "math/algo.h"
#include "math/matrix.h"
#include "math/vector.h"

namespace {

using math::Matrix3f;
using math::Matrix4f;
using math::Vec2f;
using math::Vec3f;

TEST(MathVector, ArithmeticAndNorms) {
  const Vec3f a(1.0f, 2.0f, 3.0f), b(4.0f, -5.0f, 6.0f);
  EXPECT_EQ(a + b, Vec3f(5.0f, -3.0f, 9.0f));
  EXPECT_EQ(a - b, Vec3f(-3.0f, 7.0f, -3.0f));
  EXPECT_EQ(a + 1.0f, Vec3f(2.0f, 3.0f, 4.0f));
  EXPECT_EQ(a * 2.0f, Vec3f(2.0f, 4.0f, 6.0f));
  EXPECT_EQ(b / 2.0f, Vec3f(2.0f, -2.5f, 3.0f));
  // 1 * 4 - 2 * 5 + 3 * 6 = 12; the negative component makes sure that signs are kept.
  EXPECT_FLOAT_EQ(a.dot(b), 12.0f);
  EXPECT_FLOAT_EQ(a.square_norm(), 14.0f);
  EXPECT_FLOAT_EQ(Vec3f(3.0f, 0.0f, 4.0f).norm(), 5.0f);
  EXPECT_EQ(a.negated(), Vec3f(-1.0f, -2.0f, -3.0f));
  Vec3f c = a;
  c += b;
  EXPECT_EQ(c, a + b);
  const math::Vector<double, 3> d(0.5, 1.5, 2.5);
  math::Vec3f fromDouble;
  // Assigning from a vector of another scalar type converts component by component. The values
  // chosen are exact in float, so they can be compared exactly.
  fromDouble = d;
  EXPECT_EQ(fromDouble, Vec3f(0.5f, 1.5f, 2.5f));
}

TEST(MathVector, NormalizedAndZero) {
  EXPECT_EQ(Vec3f(3.0f, 0.0f, 4.0f).normalized(), Vec3f(0.6f, 0.0f, 0.8f));
  // There is no special case for length zero: 0 / 0 gives NaN in each component. Callers that may
  // pass a zero vector have to check its length themselves.
  const Vec3f zero = Vec3f().normalized();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(zero[i])) << i;
}

TEST(MathVector, CrossProductIsOrthogonalAndAntiSymmetric) {
  // The fixed seed repeats the same vectors on each run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int i = 0; i < 100; ++i) {
    const Vec3f a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
    const Vec3f n = a.cross(b);
    EXPECT_NEAR(n.dot(a), 0.0f, 1e-6f);
    EXPECT_NEAR(n.dot(b), 0.0f, 1e-6f);
    // Swapping the operands only swaps the two products in each difference, so the results match
    // exactly and need no tolerance.
    EXPECT_EQ(b.cross(a), n.negated());
    // |a × b|² = |a|²|b|² − (a·b)²
    EXPECT_NEAR(n.square_norm(), a.square_norm() * b.square_norm() - a.dot(b) * a.dot(b), 1e-5f);
  }
  EXPECT_EQ(Vec3f(1, 0, 0).cross(Vec3f(0, 1, 0)), Vec3f(0, 0, 1));
}

TEST(MathVector, StreamOutput) {
  std::ostringstream out;
  out << Vec2f(1.0f, 2.0f);
  EXPECT_EQ(out.str(), "1 2");
}

TEST(MathMatrix, ProductsAgainstExplicitSums) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  Matrix3f a, b;
  for (int i = 0; i < 9; ++i) {
    a[i] = u(rng);
    b[i] = u(rng);
  }
  const Matrix3f ab = a.mult(b);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_FLOAT_EQ(ab(r, c), a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c));
  const Vec3f x(1.0f, -2.0f, 0.5f);
  const Vec3f ax = a.mult(x);
  for (int r = 0; r < 3; ++r) EXPECT_FLOAT_EQ(ax[r], a(r, 0) * 1.0f - a(r, 1) * 2.0f + a(r, 2) * 0.5f);
  // Flat index 5 is row 1, column 2, as 1 * 3 + 2 = 5. The random fill above depends on no
  // particular order, so the layout is checked separately.
  EXPECT_EQ(a[5], a(1, 2)) << "row-major";
}

TEST(MathMatrix, AffineProductUsesThreeRows) {
  const Vec3f x(1.5f, -2.0f, 3.0f);
  EXPECT_EQ(Matrix4f::identity().mult(x, 1.0f), x);
  // A quarter turn about z plus the translation (10, 20, 30). The nines in the last row would
  // spoil the result if that row were used or divided by.
  const float values[16] = {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 9, 9, 9, 9};
  const Matrix4f m(values);
  // The second argument scales the translation column: the first row gives 2 + 10 = 12 for a
  // point, and just 2 when it is 0.
  EXPECT_EQ(m.mult(x, 1.0f), Vec3f(12.0f, 21.5f, 33.0f));
  EXPECT_EQ(m.mult(x, 0.0f), Vec3f(2.0f, 1.5f, 3.0f)) << "a direction ignores the translation";
}

TEST(MathAccum, WeightedSum) {
  math::Accum<Vec3f> acc(Vec3f(0.0f));
  acc.add(Vec3f(1.0f, 2.0f, 3.0f), 0.5f);
  acc.add(Vec3f(2.0f, 0.0f, 1.0f), 2.0f);
  // The sum stays undivided: 0.5 * (1, 2, 3) + 2 * (2, 0, 1) = (4.5, 1, 3.5). The weights add up
  // separately to 2.5, so a mean needs a division by the caller.
  EXPECT_EQ(acc.v, Vec3f(4.5f, 1.0f, 3.5f));
  EXPECT_FLOAT_EQ(acc.w, 2.5f);
}

TEST(MathAlgo, VectorClean) {
  std::vector<Vec2f> list = {Vec2f(1, 1), Vec2f(2, 2), Vec2f(3, 3)};
  // A true flag marks an element for removal; the remaining ones close the gap and keep their
  // order.
  math::algo::vector_clean({false, true, false}, &list);
  EXPECT_EQ(list, (std::vector<Vec2f>{Vec2f(1, 1), Vec2f(3, 3)}));

  std::vector<float> values = {1, 2, 3, 4, 5};
  // Two flags for five values: the first removes 1, the second keeps 2, and 3 to 5 have no flag
  // and are lost.
  math::algo::vector_clean({true, false}, &values);
  EXPECT_EQ(values, std::vector<float>{2}) << "elements beyond the flags are dropped";

  std::vector<float> shortList = {7};
  // Flags beyond the end of the list are ignored, so the single element with a false flag
  // survives.
  math::algo::vector_clean({false, true, true}, &shortList);
  EXPECT_EQ(shortList, std::vector<float>{7});
}

}  // namespace

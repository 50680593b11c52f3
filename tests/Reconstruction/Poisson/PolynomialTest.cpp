// Polynomials and piecewise polynomials against their closed forms.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Reconstruction/src/Poisson/PPolynomial.h"

namespace {

using poisson::Polynomial;
using poisson::PPolynomial;
using poisson::StartingPolynomial;

// The three pieces share the unit interval as their parameter range. At x = 0.5 they are 0.125,
// 0.75 and 0.125, which add up to 1.
TEST(Polynomial, QuadraticBSplineComponentsAreTheClosedFormsAndSumToOne) {
  // A step of 0.125 is exact in binary, so the loop really reaches 1.0.
  for (double x = 0; x <= 1.0; x += 0.125) {
    EXPECT_DOUBLE_EQ(Polynomial<2>::BSplineComponent(0)(x), x * x / 2);
    EXPECT_DOUBLE_EQ(Polynomial<2>::BSplineComponent(1)(x), 0.5 + x - x * x);
    EXPECT_DOUBLE_EQ(Polynomial<2>::BSplineComponent(2)(x), (1 - x) * (1 - x) / 2);
    double sum = 0;
    for (int i = 0; i < 3; i++) sum += Polynomial<2>::BSplineComponent(i)(x);
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
}

TEST(Polynomial, ShiftScaleIntegralAndDerivativeAreExact) {
  Polynomial<3> p;
  // The index is the power of x: p is 1 - 2x + 0.5x^2 + 3x^3.
  p[0] = 1, p[1] = -2, p[2] = 0.5, p[3] = 3;
  for (double x = -2; x <= 2; x += 0.25) {
    // A shift moves the graph to the right and a scale stretches it, so the argument is reduced or
    // divided.
    EXPECT_NEAR(p.shift(0.75)(x), p(x - 0.75), 1e-12);
    EXPECT_NEAR(p.scale(2.5)(x), p(x / 2.5), 1e-12);
    EXPECT_NEAR(p.derivative()(x), -2 + x + 9 * x * x, 1e-12);
  }
  // Exact antiderivative: 1 - 2 x + 0.5 x^2 + 3 x^3 integrates to x - x^2 + x^3/6 + 3 x^4 / 4.
  auto F = [](double x) { return x - x * x + x * x * x / 6 + 0.75 * x * x * x * x; };
  // The two sides come to 12.75.
  EXPECT_NEAR(p.integral(-1.0, 2.0), F(2) - F(-1), 1e-12);
  // The indefinite integral has no constant term, so it equals F itself.
  EXPECT_NEAR(p.integral()(1.5), F(1.5), 1e-12);
  // An infinite bound given as DBL_MAX stays DBL_MAX in every power: no overflow to inf.
  Polynomial<0> c;
  c[0] = 1;
  EXPECT_TRUE(std::isfinite(c.integral(0, DBL_MAX)));
}

TEST(PPolynomial, TwiceAveragedBoxIsTheCentredQuadraticBSpline) {
  // The box reaches from -0.5 to 0.5, and each average widens it by 0.5 on both sides, ending at
  // -1.5 and 1.5.
  const PPolynomial<2> b = PPolynomial<0>::BSpline(0.5).MovingAverage(0.5).MovingAverage(0.5);
  ASSERT_EQ(b.pieceCount(), 4u);
  const double starts[4] = {-1.5, -0.5, 0.5, 1.5};
  for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(b.pieces[i].start, starts[i]);
  struct Case {
    double x, value;
  } cases[] = {{0, 0.75}, {0.5, 0.5}, {-0.5, 0.5}, {1, 0.125}, {-1, 0.125}, {1.5, 0}, {-1.5, 0}, {2, 0}, {-3, 0}};
  // Expected values follow 0.75 - x^2 in the middle and (1.5 - |x|)^2 / 2 outside, so x = 1 gives
  // 0.125. Past 1.5 the pieces must cancel, which the tolerance allows to be inexact.
  for (const Case& c : cases) EXPECT_NEAR(b(c.x), c.value, 1e-14) << "x = " << c.x;
}

TEST(PPolynomial, SetMergesEqualStartsOnlyAndEvaluationExcludesAPieceAtItsStart) {
  // Given out of order on purpose: set has to sort by start and add the two constants at 1.0, 2 +
  // 3 = 5.
  std::vector<StartingPolynomial<1>> list(3);
  list[0].start = 1.0, list[0].polynomial[0] = 2;
  list[1].start = 0.0, list[1].polynomial[1] = 1;
  list[2].start = 1.0, list[2].polynomial[0] = 3;
  PPolynomial<1> p;
  p.set(list);
  ASSERT_EQ(p.pieceCount(), 2u);
  EXPECT_DOUBLE_EQ(p.pieces[1].polynomial[0], 5);

  std::vector<StartingPolynomial<1>> apart(2);
  apart[0].start = 1.0;
  // The nearest double above 1.0; merging with a tolerance would wrongly join the two.
  apart[1].start = std::nextafter(1.0, 2.0);
  PPolynomial<1> q;
  q.set(apart);
  EXPECT_EQ(q.pieceCount(), 2u);

  EXPECT_DOUBLE_EQ(p(0.0), 0.0);   // the piece starting at 0 does not count at 0
  EXPECT_DOUBLE_EQ(p(1.0), 1.0);   // only t, not the constant starting at 1
  // Both pieces count here: 1.5 + 5.
  EXPECT_DOUBLE_EQ(p(1.5), 6.5);
  // Without pieces the sum is empty and the value is 0.
  EXPECT_DOUBLE_EQ(PPolynomial<2>()(0.3), 0.0);
}

}  // namespace

// The B-spline basis against an independent reference: every node function is
// built here as the sum of the centred quadratic B-spline and its mirror
// images about the cube faces, and its integrals are taken by Gauss-Legendre
// quadrature on the elements of the finer depth (exact for these degrees).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Reconstruction/src/Poisson/BSplineData.h"
#include "Reconstruction/src/Poisson/Geometry.h"

namespace {

using Data = poisson::BSplineData<2, float>;

// Checks BSplineData's integrals, evaluators and dot tables against values computed without it.
// The reference starts from the centred quadratic spline and its derivative, which nodeFunction
// scales and mirrors at the faces of [0, 1] and quadrature integrates in pairs. The fixture tests
// share one data set and integrator of depth 9, while the table test builds its own at depth 5.
// Offsets count cells of width 1 / 2^depth, and derivatives are taken in x, not in cell units.
double bspline(double t) {
  t = std::fabs(t);
  if (t < 0.5) return 0.75 - t * t;
  if (t < 1.5) return 0.5 * (1.5 - t) * (1.5 - t);
  return 0;
}
// The spline is even, so its slope is odd: the work is done on |t| and the sign restored by s. The
// pieces join at t = 0.5, where both give -1.
double bsplineDerivative(double t) {
  const double s = t < 0 ? -1 : 1;
  t = std::fabs(t);
  if (t < 0.5) return -2 * t * s;
  if (t < 1.5) return -(1.5 - t) * s;
  return 0;
}

// The node function of (depth, offset) on [0, 1] with reflective faces: the
// images of its centre c are c + 2k and -c + 2k.
double nodeFunction(int depth, int offset, double x, bool derivative) {
  // At depth 2, offset 1, the cell width is 0.25 and the centre is 1.5 * 0.25 = 0.375.
  const double w = 1.0 / (1 << depth), c = (offset + 0.5) * w;
  double v = 0;
  // Five periods are more than enough. The widest spline, at depth 0, reaches 1.5 from its centre,
  // so images farther than that from [0, 1] contribute zero.
  for (int k = -2; k <= 2; k++)
    for (double centre : {c + 2 * k, -c + 2 * k}) {
      const double t = (x - centre) / w;
      // The argument is (x - centre) / w, so the chain rule brings in the factor 1 / w for the
      // derivative.
      v += derivative ? bsplineDerivative(t) / w : bspline(t);
    }
  return v;
}

double quadrature(int d1, int o1, bool v1, int d2, int o2, bool v2) {
  // Splines change pieces only at cell borders of their own depth, and those are also borders at a
  // finer depth. On each element of the finer depth the product is thus one polynomial, of degree
  // 4 at most, and three Gauss points are exact up to degree 5.
  const int depth = std::max(d1, d2);
  const int elements = 1 << depth;
  const double gx[3] = {-std::sqrt(0.6), 0.0, std::sqrt(0.6)}, gw[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
  double sum = 0;
  for (int e = 0; e < elements; e++) {
    const double a = double(e) / elements, h = 1.0 / elements;
    for (int q = 0; q < 3; q++) {
      // Maps a Gauss point from [-1, 1] into the element. The factor 0.5 * h in the sum is the
      // matching change of length.
      const double x = a + h * (0.5 + 0.5 * gx[q]);
      sum += gw[q] * 0.5 * h * nodeFunction(d1, o1, x, v1) * nodeFunction(d2, o2, x, v2);
    }
  }
  return sum;
}

class BSplineDataTest : public ::testing::Test {
 protected:
  static const int kDepth = 9;
  // Built once for the suite because the tests only read from it. The integrator is filled from
  // data, so set must come first.
  static void SetUpTestSuite() {
    data = new Data;
    data->set(kDepth, true, 1);
    integrator = new Data::Integrator;
    data->setIntegrator(*integrator, false);
  }
  static void TearDownTestSuite() {
    delete integrator;
    delete data;
  }
  static Data* data;
  static Data::Integrator* integrator;
};
Data* BSplineDataTest::data = nullptr;
Data::Integrator* BSplineDataTest::integrator = nullptr;

// Offsets to check at a depth: all of them at small depths, the faces and a
// band of interior ones at large depths (every interior offset reads the same row).
std::vector<int> offsetsToCheck(int d) {
  // Up to depth 5 all offsets are returned. At depth 9, with 512 cells, the result is 0 to 5, 253
  // to 259 and 506 to 511, or 19 offsets.
  const int r = 1 << d;
  std::vector<int> o;
  for (int i = 0; i < r; i++)
    if (r <= 32 || i < 6 || i >= r - 6 || (i >= r / 2 - 3 && i <= r / 2 + 3)) o.push_back(i);
  return o;
}

TEST_F(BSplineDataTest, SameDepthIntegralsMatchQuadrature) {
  for (int d = 0; d <= kDepth; d++) {
    const int r = 1 << d;
    // Integrals grow or shrink with depth: two values give about 1 / 2^d, two derivatives about
    // 2^d, and a mixed pair stays near 1. A fixed tolerance would be too strict for one kind and
    // too loose for another.
    const double scale = std::pow(2.0, d);
    // The partner offset runs to three cells either side. Splines are three cells wide, so at
    // distance 3 they only touch and the integral must be zero.
    for (int o1 : offsetsToCheck(d))
      for (int o2 = std::max(0, o1 - 3); o2 <= std::min(r - 1, o1 + 3); o2++)
        for (int kind = 0; kind < 4; kind++) {
          // Bit 0 differentiates the first function and bit 1 the second, so kind 1 is derivative
          // times value and kind 3 is both derivatives.
          const bool d1 = kind & 1, d2 = kind & 2;
          const double expected = quadrature(d, o1, d1, d, o2, d2);
          const double got = integrator->dot(d, o1, o2, d1, d2, false);
          // Relative to the size of the integrals of this kind at this depth.
          const double size = (d1 && d2) ? scale : (!d1 && !d2) ? 1 / scale : 1;
          EXPECT_NEAR(got, expected, 1e-12 * size) << "depth " << d << " offsets " << o1 << ", " << o2 << " kind " << kind;
        }
  }
}

TEST_F(BSplineDataTest, ChildParentIntegralsMatchQuadrature) {
  for (int d = 1; d <= kDepth; d++) {
    // The second function lives one depth up, where there are half as many offsets. Child o1 lies
    // in parent cell o1 / 2, so the partners are taken around that cell.
    const int rp = 1 << (d - 1);
    const double scale = std::pow(2.0, d);
    for (int o1 : offsetsToCheck(d))
      for (int o2 = std::max(0, o1 / 2 - 3); o2 <= std::min(rp - 1, o1 / 2 + 3); o2++)
        for (int kind = 0; kind < 4; kind++) {
          const bool d1 = kind & 1, d2 = kind & 2;
          const double expected = quadrature(d, o1, d1, d - 1, o2, d2);
          const double got = integrator->dot(d, o1, o2, d1, d2, true);
          const double size = (d1 && d2) ? scale : (!d1 && !d2) ? 1 / scale : 1;
          EXPECT_NEAR(got, expected, 1e-12 * size) << "depth " << d << " child " << o1 << " parent " << o2 << " kind " << kind;
        }
  }
}

TEST_F(BSplineDataTest, IntegralsAreSymmetricWhereTheyMustBe) {
  for (int d = 0; d <= kDepth; d++) {
    const int r = 1 << d;
    for (int o1 : offsetsToCheck(d))
      for (int o2 = std::max(0, o1 - 2); o2 <= std::min(r - 1, o1 + 2); o2++) {
        EXPECT_EQ(integrator->dot(d, o1, o2, false, false), integrator->dot(d, o2, o1, false, false));
        EXPECT_EQ(integrator->dot(d, o1, o2, true, true), integrator->dot(d, o2, o1, true, true));
        // Swapping the functions of a mixed integral must also swap the derivative flags. Exact
        // equality is asked for, not closeness.
        EXPECT_EQ(integrator->dot(d, o1, o2, false, true), integrator->dot(d, o2, o1, true, false));
      }
  }
}

TEST_F(BSplineDataTest, LookupsOutsideTheDepthAreZero) {
  EXPECT_EQ(integrator->dot(-1, 0, 0, false, false), 0);
  EXPECT_EQ(integrator->dot(kDepth + 1, 0, 0, false, false), 0);
  EXPECT_EQ(integrator->dot(3, -1, 0, false, false), 0);
  // Depth 3 has offsets 0 to 7, so 8 is the first one past the end.
  EXPECT_EQ(integrator->dot(3, 0, 8, false, false), 0);
  EXPECT_EQ(integrator->dot(3, 0, 3, false, false), 0);  // supports do not overlap
  // Depth 0 has no parent, so the child-parent lookup has nothing to return but zero.
  EXPECT_EQ(integrator->dot(0, 0, 0, false, false, true), 0);
  // Interior offsets read the same entries wherever they are.
  EXPECT_EQ(integrator->dot(6, 2, 3, true, true), integrator->dot(6, 10, 11, true, true));
}

TEST_F(BSplineDataTest, NodeFunctionsAndEvaluatorsMatchTheReference) {
  Data::CenterEvaluator<1> center;
  Data::CornerEvaluator<2> corner;
  data->setCenterEvaluator(center, 0, false);
  data->setCornerEvaluator(corner, 0, false);
  for (int d = 0; d <= 6; d++) {
    const int r = 1 << d;
    for (int f = 0; f < r; f++)
      for (int cell = std::max(0, f - 2); cell <= std::min(r - 1, f + 2); cell++) {
        // Functions up to two cells away are tried. At distance 2 the midpoint lies outside the
        // support of 1.5 cells, so a zero is checked as well.
        const double mid = (cell + 0.5) / r;
        EXPECT_NEAR(data->value(d, f, 0, mid, false, false), nodeFunction(d, f, mid, false), 1e-12);
        EXPECT_NEAR(center.value(d, cell, f, false, false), nodeFunction(d, f, mid, false), 1e-12)
            << "depth " << d << " cell " << cell << " function " << f;
        EXPECT_NEAR(center.value(d, cell, f, true, false), nodeFunction(d, f, mid, true), 1e-9);
        for (int k = 0; k < 2; k++) {
          // Corner 0 is the cell's low end and corner 1 its high end: cell 3 at depth 2 has
          // corners 0.75 and 1.
          const double x = double(cell + k) / r;
          EXPECT_NEAR(corner.value(d, cell, k, f, false, false), nodeFunction(d, f, x, false), 1e-12)
              << "depth " << d << " cell " << cell << " corner " << k << " function " << f;
        }
      }
    if (d == 0) continue;
    // Child cells against parent functions.
    for (int cell = 0; cell < r; cell++)
      for (int f = std::max(0, cell / 2 - 2); f <= std::min(r / 2 - 1, cell / 2 + 2); f++) {
        const double mid = (cell + 0.5) / r;
        // The last flag makes f an offset at depth d - 1, while cell still counts cells at depth
        // d.
        EXPECT_NEAR(center.value(d, cell, f, false, true), nodeFunction(d - 1, f, mid, false), 1e-12);
        for (int k = 0; k < 2; k++) {
          const double x = double(cell + k) / r;
          EXPECT_NEAR(corner.value(d, cell, k, f, false, true), nodeFunction(d - 1, f, x, false), 1e-12);
        }
      }
  }
}

TEST_F(BSplineDataTest, ReflectiveVariantsHaveZeroSlopeAtTheFaces) {
  // The argument is in cell units from the function's centre, so -0.5 is the low face. There the
  // spline's slope of 1 meets its mirror image's slope of -1, and they cancel.
  EXPECT_NEAR(data->lowDerivative(-0.5), 0, 1e-14);
  EXPECT_NEAR(data->highDerivative(0.5), 0, 1e-14);
  Data d0;
  d0.set(0, true, 1);
  ASSERT_EQ(d0.functionCount, 1u);
  // The one function of depth 0 is the low-high variant: constant 1 on [0, 1].
  for (double x = 0.05; x < 1; x += 0.1) EXPECT_NEAR(d0.nodeFunctions[0](x), 1.0, 1e-14);
}

TEST_F(BSplineDataTest, CornerClampingWarnsAndActsAsTheHighCorner) {
  Data::CornerEvaluator<2> corner;
  data->setCornerEvaluator(corner, 0, false);
  // Capturing has to begin before the call that warns. It ends when the text is fetched, so the
  // comparison call with corner 1 runs outside it.
  testing::internal::CaptureStderr();
  const double v = corner.value(4, 5, 2, 5, false, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Clamping corner to {0,1}\n");
  EXPECT_EQ(v, corner.value(4, 5, 1, 5, false, false));
}

// Every entry of the dot tables against quadrature of the reference functions:
// the per-depth caches at the offsets of their rows, and the full pair tables
// at every pair (zero where the supports do not overlap), with and without
// the derivative entries divided by the value integral.
TEST(BSplineDotTables, EveryEntryIsTheIntegralOfItsPair) {
  const int depth = 5;
  // The second argument of set decides whether the full tables store derivative integrals as they
  // are or divided by the value integral. The per-depth caches are expected to be the same in both
  // cases.
  for (bool ratios : {false, true}) {
    SCOPED_TRACE(ratios ? "ratios" : "plain integrals");
    Data data;
    data.set(depth, ratios, 1);
    // The first argument is a set of flags: 2 stands for the derivative-value table and 5 for the
    // other two together, as the clearing below shows, so 7 asks for all three.
    data.setDotTables(7, true, false);
    ASSERT_EQ(data.vvCCIntegrals.size(), size_t(depth + 1));
    // The order follows the bits of kind, so index 1 must be the table whose first function is
    // differentiated. Reordering this list would compare entries with the wrong integrals.
    const std::vector<Data::_CCIntegrals>* same[4] = {&data.vvCCIntegrals, &data.dvCCIntegrals, &data.vdCCIntegrals,
                                                      &data.ddCCIntegrals};
    const std::vector<Data::_CPIntegrals>* childParent[4] = {&data.vvCPIntegrals, &data.dvCPIntegrals,
                                                             &data.vdCPIntegrals, &data.ddCPIntegrals};
    for (int d = 0; d <= depth; d++) {
      const int r = 1 << d, rp = r / 2;
      for (int kind = 0; kind < 4; kind++) {
        const bool d1 = kind & 1, d2 = kind & 2;
        const double size = (d1 && d2) ? r : (!d1 && !d2) ? 1.0 / r : 1;
        for (int i = 0; i < 5; i++)
          for (int j = 0; j < 5; j++) {
            // A cache has five rows of five columns. Row i stands for the function at offset f,
            // and column j for its neighbour f - 2 + j, so f = 4 is paired with offsets 2 to 6.
            const int f = Data::RowOffset(i, r), g = f - 2 + j;
            if (f >= 0 && f < r && g >= 0 && g < r) {
              EXPECT_NEAR((*same[kind])[size_t(d)].values[i * 5 + j], quadrature(d, f, d1, d, g, d2), 1e-12 * size)
                  << "depth " << d << " row " << i << " column " << j << " kind " << kind;
            }
            // Depth 0 has no parent depth and rp is 0 there, so the child-parent part must not be
            // reached.
            if (d == 0) continue;
            const int p = Data::RowOffset(i, rp), q = p - 2 + j;
            if (p < 0 || p >= rp || q < 0 || q >= rp) continue;
            for (int c = 0; c < 2; c++) {
              // Each parent row splits into two child rows, which makes ten rows of five. Parent
              // row 2, child 1, column 3 is entry (2 * 2 + 1) * 5 + 3 = 28.
              EXPECT_NEAR((*childParent[kind])[size_t(d)].values[(2 * i + c) * 5 + j],
                          quadrature(d, 2 * p + c, d1, d - 1, q, d2), 1e-12 * size)
                  << "depth " << d << " parent row " << i << " child " << c << " column " << j << " kind " << kind;
            }
          }
      }
    }

    const size_t n = data.functionCount;
    // Symmetric tables keep only the pairs with j <= i. The derivative-value table needs the full
    // square, because exchanging its functions changes the integral.
    ASSERT_EQ(data.valueDotTable.size(), n * (n + 1) / 2);
    ASSERT_EQ(data.derivativeValueDotTable.size(), n * n);
    ASSERT_EQ(data.derivativeDotTable.size(), n * (n + 1) / 2);
    int stored = 0;
    for (size_t i = 0; i < n; i++) {
      int di, oi;
      poisson::BinaryNode::DepthAndOffset(int(i), di, oi);
      for (size_t j = 0; j < n; j++) {
        int dj, oj;
        poisson::BinaryNode::DepthAndOffset(int(j), dj, oj);
        const double vv = quadrature(di, oi, false, dj, oj, false);
        const double divisor = ratios ? vv : 1.0;
        // Float entries: relative to the entry, with a floor for the zeros.
        auto near = [](double got, double expected) {
          return std::fabs(got - expected) <= 1e-6 * std::fabs(expected) + 1e-12;
        };
        // Where the supports do not overlap, the value integral is zero and cannot serve as a
        // divisor. Such pairs are expected to hold 0, and the test comes before the division.
        const bool empty = std::fabs(vv) < 1e-15;
        const double dv = empty ? 0 : quadrature(di, oi, true, dj, oj, false) / divisor;
        EXPECT_TRUE(near(data.derivativeValueDotTable[i * n + j], dv))
            << "derivative-value pair " << i << ", " << j << ": " << data.derivativeValueDotTable[i * n + j]
            << " vs " << dv;
        if (j > i) continue;
        // Row i of the triangle starts after 1 + 2 + ... + i entries: the pair (3, 1) is entry 6 +
        // 1 = 7.
        const size_t t = i * (i + 1) / 2 + j;
        const double dd = empty ? 0 : quadrature(di, oi, true, dj, oj, true) / divisor;
        EXPECT_TRUE(near(data.valueDotTable[t], empty ? 0 : vv)) << "value pair " << i << ", " << j;
        EXPECT_TRUE(near(data.derivativeDotTable[t], dd)) << "derivative pair " << i << ", " << j;
        stored += data.valueDotTable[t] != 0 ? 1 : 0;
      }
    }
    EXPECT_GT(stored, int(n)) << "the tables hold more than the diagonal";

    // Clearing releases the flagged tables and always the caches.
    data.clearDotTables(2);
    EXPECT_TRUE(data.derivativeValueDotTable.empty());
    EXPECT_TRUE(data.vvCCIntegrals.empty() && data.ddCPIntegrals.empty());
    EXPECT_EQ(data.valueDotTable.size(), n * (n + 1) / 2);
    // Flag 5 is 1 + 4 and releases the two triangular tables that the earlier call had to leave
    // alone.
    data.clearDotTables(5);
    EXPECT_TRUE(data.valueDotTable.empty() && data.derivativeDotTable.empty());
  }
}

}  // namespace

/*
 * Builds the quadratic B-splines of a dyadic hierarchy on [0, 1] and tabulates their integrals and
 * point values. Two representations serve this: integer coefficients per cell for the dot
 * products, and piecewise polynomials in nodeFunctions for the values. The constructor prepares
 * only the element integrals; set has to run before the evaluators, the integrator or the value
 * tables are filled, because they read depth, boundaryType and nodeFunctions. The lookups repeat
 * the row and column arithmetic of the matching set-up methods, so the two sides have to change
 * together.
 */
#include "Reconstruction/src/Poisson/BSplineData.h"

#include <algorithm>
#include <cstdint>

#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

// ---- Element representation -------------------------------------------------

template <int Degree>
BSplineElements<Degree>::BSplineElements(int res, int offset, int boundaryWeight, int inset) {
  // Entry e holds the integer weights of the Degree + 1 polynomial pieces on cell e. A quadratic
  // function at offset 3 covers cells 2, 3 and 4 with pieces 0, 1 and 2; pieces outside the domain
  // are dropped.
  elements.assign(size_t(std::max(res, 0)), Coefficients());
  for (int j = 0; j <= Degree; j++) {
    const int e = offset - 1 + j;
    if (e >= 0 && e < res) elements[e][j] += 1;
  }
  // Adds the images of the function mirrored at both ends of the domain, and their repeats with
  // period 2 * res. With res = 4 and offset 0 the left mirror image is at -1; only its piece 2
  // falls inside, so cell 0 becomes {0, 1, boundaryWeight}.
  if (boundaryWeight != 0) {
    addLeft(offset - 2 * res, boundaryWeight);
    addRight(offset + 2 * res, boundaryWeight);
    addLeft(-offset - 1, boundaryWeight);
    addRight(2 * res - offset - 1, boundaryWeight);
  }
  // Clears the cells after the images are added, so nothing mirrored is left in the inset either.
  // The second bound keeps a large inset within the array.
  if (inset > 0) {
    const int n = int(elements.size());
    for (int i = 0; i < inset && i < n; i++) elements[i] = Coefficients();
    for (int i = 0; i < inset && n - 1 - i >= 0; i++) elements[n - 1 - i] = Coefficients();
  }
}

template <int Degree>
void BSplineElements<Degree>::addLeft(int offset, int weight) {
  const int res = int(elements.size());
  if (res == 0) return;
  bool touched = true;
  // Starts from an image at or beyond the left end and moves outward one period at a time. Once an
  // image touches no cell, the ones further out cannot either, which ends the loop.
  for (int o = offset; touched; o -= 2 * res) {
    touched = false;
    for (int j = 0; j <= Degree; j++) {
      const int e = o - 1 + j;
      if (e >= 0 && e < res) {
        elements[e][j] += weight;
        touched = true;
      }
    }
  }
}

template <int Degree>
void BSplineElements<Degree>::addRight(int offset, int weight) {
  const int res = int(elements.size());
  if (res == 0) return;
  bool touched = true;
  for (int o = offset; touched; o += 2 * res) {
    touched = false;
    for (int j = 0; j <= Degree; j++) {
      const int e = o - 1 + j;
      if (e >= 0 && e < res) {
        elements[e][j] += weight;
        touched = true;
      }
    }
  }
}

template <>
void BSplineElements<2>::upSample(BSplineElements<2>& high) const {
  // A quadratic B-spline is the sum of four half-width ones with weights 1, 3, 3, 1 over 4. A cell
  // with only b = 1 becomes {3, 3, 1} and {1, 3, 3}, and the denominator takes the factor 4 so
  // that the weights stay integers. high has to be another object, because it is reset before
  // elements is read.
  high.elements.assign(2 * elements.size(), Coefficients());
  for (size_t i = 0; i < elements.size(); i++) {
    const int a = elements[i][0], b = elements[i][1], c = elements[i][2];
    Coefficients& lo = high.elements[2 * i];
    Coefficients& hi = high.elements[2 * i + 1];
    lo[0] += a;
    hi[0] += 3 * a, hi[1] += a;
    lo[0] += 3 * b, lo[1] += 3 * b, lo[2] += b;
    hi[0] += b, hi[1] += 3 * b, hi[2] += 3 * b;
    lo[1] += c, lo[2] += 3 * c;
    hi[2] += c;
  }
  high.denominator = 4 * denominator;
}

template <>
void BSplineElements<1>::upSample(BSplineElements<1>& high) const {
  // The linear case has the weights 1, 2, 1 over 2: a cell with only a = 1 becomes {1, 0} and {2,
  // 1}.
  high.elements.assign(2 * elements.size(), Coefficients());
  for (size_t i = 0; i < elements.size(); i++) {
    const int a = elements[i][0], b = elements[i][1];
    Coefficients& lo = high.elements[2 * i];
    Coefficients& hi = high.elements[2 * i + 1];
    lo[0] += a;
    hi[0] += 2 * a, hi[1] += a;
    lo[0] += b, lo[1] += 2 * b;
    hi[1] += b;
  }
  high.denominator = 2 * denominator;
}

template <>
void BSplineElements<2>::differentiate(BSplineElements<1>& d) const {
  d.elements.assign(elements.size(), BSplineElements<1>::Coefficients());
  for (size_t i = 0; i < elements.size(); i++)
    for (int j = 0; j <= 2; j++) {
      // The derivative of a quadratic B-spline is the difference of two neighbouring linear ones.
      // Equal weights {c, c, c} describe a constant and cancel to {0, 0}. The factor 2^depth from
      // the cell width is left out here and applied at the end of dotProduct.
      if (j > 0) d.elements[i][j - 1] -= elements[i][j];
      if (j < 2) d.elements[i][j] += elements[i][j];
    }
  d.denominator = denominator;
}

// Comes after the specialisations above, because a specialisation has to be declared before
// anything instantiates the member it replaces.
template struct BSplineElements<2>;
template struct BSplineElements<1>;

// ---- Lookups ------------------------------------------------------------------

double BSplineData<2, float>::Integrator::dot(int depth, int off1, int off2, bool d1, bool d2,
                                              bool childParent) const {
  if (depth < 0 || depth >= int(iTables.size())) return 0;
  const IntegralTables& t = iTables[depth];
  if (!childParent) {
    const int r = 1 << depth;
    if (off1 < 0 || off1 >= r || off2 < 0 || off2 >= r) return 0;
    // A function covers three cells, so two of them overlap only when their offsets differ by at
    // most 2. Offsets 3 and 4 give column j = 3.
    const int j = off2 - off1 + 2;
    if (j < 0 || j > 4) return 0;
    const int idx = RepresentativeRow(off1, r) * 5 + j;
    if (d1 && d2) return t.ddSameDepth[idx];
    if (d1) return t.dvSameDepth[idx];
    if (d2) return t.vdSameDepth[idx];
    return t.vvSameDepth[idx];
  }
  if (depth - 1 < 0) return 0;
  // off1 is a function at depth and off2 one at depth - 1. For off1 = 5 and off2 = 3 the parent is
  // p = 2, so j = 3, and the low bit 1 selects the second of the two child rows, in the layout
  // setIntegrator writes.
  const int p = off1 >> 1;
  const int r = 1 << (depth - 1);
  if (off1 < 0 || p >= r || off2 < 0 || off2 >= r) return 0;
  const int j = off2 - p + 2;
  if (j < 0 || j > 4) return 0;
  const int idx = (2 * RepresentativeRow(p, r) + (off1 & 1)) * 5 + j;
  if (d1 && d2) return t.ddChildParent[idx];
  if (d1) return t.dvChildParent[idx];
  if (d2) return t.vdChildParent[idx];
  return t.vvChildParent[idx];
}

double BSplineData<2, float>::CenterEvaluator<1>::value(int depth, int cellOffset, int functionOffset,
                                                        bool derivative, bool childParent) const {
  if (depth < 0 || depth >= int(vTables.size())) return 0;
  if (!childParent) {
    const int r = 1 << depth;
    if (cellOffset < 0 || cellOffset >= r || functionOffset < 0 || functionOffset >= r) return 0;
    // The function covers its own cell and one on each side, hence three columns. The last index 1
    // is the centre of the cell.
    const int j = cellOffset - functionOffset + 1;
    if (j < 0 || j > 2) return 0;
    const ValueTables& t = vTables[depth];
    const int row = RepresentativeRow(functionOffset, r);
    return derivative ? t.dValues[row][j][1] : t.vValues[row][j][1];
  }
  if (depth - 1 < 0) return 0;
  const int r = 1 << (depth - 1);
  const int parent = cellOffset >> 1;
  if (cellOffset < 0 || parent >= r || functionOffset < 0 || functionOffset >= r) return 0;
  const int j = parent - functionOffset + 1;
  if (j < 0 || j > 2) return 0;
  const ValueTables& t = vTables[depth - 1];
  const int row = RepresentativeRow(functionOffset, r);
  // The centre of a child lies a quarter cell from the centre of its parent. Child cell 5 has
  // parent 2 and k = 2, which setCenterEvaluator samples at 2.75 / 4, equal to 5.5 / 8.
  const int k = 2 * (cellOffset & 1);
  return derivative ? t.dValues[row][j][k] : t.vValues[row][j][k];
}

double BSplineData<2, float>::CornerEvaluator<2>::value(int depth, int cellOffset, int corner, int functionOffset,
                                                        bool derivative, bool childParent) const {
  if (corner < 0 || corner > 1) {
    Warn("[WARNING] Clamping corner to {0,1}\n");
    corner = std::max(0, std::min(1, corner));
  }
  if (depth < 0 || depth >= int(vTables.size())) return 0;
  if (!childParent) {
    const int r = 1 << depth;
    if (cellOffset < 0 || cellOffset >= r || functionOffset < 0 || functionOffset >= r) return 0;
    const int j = cellOffset - functionOffset + 2;
    if (j < 0 || j > 4) return 0;
    const ValueTables& t = vTables[depth];
    const int row = RepresentativeRow(functionOffset, r);
    // Samples lie half a cell apart from two cells left of the function's cell, so a whole cell is
    // two steps. The right corner of the cell two to the right has index 2 * (4 + 1) = 10, the
    // last of the 11 samples.
    return derivative ? t.dValues[row][2 * (j + corner)] : t.vValues[row][2 * (j + corner)];
  }
  if (depth - 1 < 0) return 0;
  const int r = 1 << (depth - 1);
  const int parent = cellOffset >> 1;
  if (cellOffset < 0 || parent >= r || functionOffset < 0 || functionOffset >= r) return 0;
  const int dp = parent - functionOffset;
  if (dp < -2 || dp > 2) return 0;
  const ValueTables& t = vTables[depth - 1];
  const int row = RepresentativeRow(functionOffset, r);
  // Corners of child cells fall on half cells of the parent depth. Cell 5, corner 1 and function 2
  // give parent 2, dp = 0 and m = 4 + 1 + 1 = 6, the sample at 3 / 4, which is 6 / 8.
  const int m = 2 * (dp + 2) + (cellOffset & 1) + corner;
  return derivative ? t.dValues[row][m] : t.vValues[row][m];
}

// ---- Set-up -------------------------------------------------------------------

BSplineData<2, float>::BSplineData() { setElementIntegrals(); }

void BSplineData<2, float>::setElementIntegrals() {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      const Polynomial<4> p = Polynomial<2>::BSplineComponent(i) * Polynomial<2>::BSplineComponent(j);
      double v = 0;
      // Integral over the unit cell from 0 to 1: the term p[k] x^k contributes p[k] / (k + 1).
      // dotProduct scales the result to the real cell width.
      for (int k = 0; k <= 4; k++) v += p[k] / (k + 1);
      elementIntegralsVV[i][j] = v;
    }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 2; j++) {
      elementIntegralsVD[i][j] = (Polynomial<2>::BSplineComponent(i) * Polynomial<1>::BSplineComponent(j)).integral(0, 1);
      elementIntegralsDV[j][i] = (Polynomial<1>::BSplineComponent(j) * Polynomial<2>::BSplineComponent(i)).integral(0, 1);
    }
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      const Polynomial<2> p = Polynomial<1>::BSplineComponent(i) * Polynomial<1>::BSplineComponent(j);
      double v = 0;
      for (int k = 0; k <= 2; k++) v += p[k] / (k + 1);
      elementIntegralsDD[i][j] = v;
    }
}

namespace {

// A piecewise function from entries holding the full function on
// [start, next start): each stored polynomial becomes the change at its start.
PPolynomial<2> fromFullPieces(const std::vector<double>& starts, const std::vector<Polynomial<2>>& full) {
  std::vector<StartingPolynomial<2>> list(starts.size());
  // Starts as the zero function. Full pieces P, Q and 0 are stored as P, Q - P and -Q, so a
  // function has to end with a zero piece to vanish beyond its support.
  Polynomial<2> before;
  for (size_t i = 0; i < starts.size(); i++) {
    list[i].start = starts[i];
    list[i].polynomial = full[i] - before;
    before = full[i];
  }
  PPolynomial<2> p;
  p.set(std::move(list));
  return p;
}

}  // namespace

void BSplineData<2, float>::set(int maxDepth, bool useDotRatios, int boundary) {
  dotRatios = useDotRatios;
  boundaryType = boundary;
  depth = maxDepth;
  // One function per node of a full binary tree: depth 2 has 1 + 2 + 4 = 7 functions and 9
  // samples, which are 1/8 apart.
  functionCount = (size_t(1) << (depth + 1)) - 1;
  sampleCount = (size_t(1) << (depth + 1)) + 1;
  nodeFunctions.assign(functionCount, PPolynomial<2>());
  nodeComponents.assign(functionCount, BSplineComponents());

  unitFunction = PPolynomial<0>::BSpline(0.5).MovingAverage(0.5).MovingAverage(0.5);
  // Piece i is moved to the cell that starts at i - 1.5, so the unit function is centred on 0 and
  // its own cell runs from -0.5 to 0.5.
  for (int i = 0; i < 3; i++) unitComponents[i] = Polynomial<2>::BSplineComponent(i).shift(i - 1.5);
  unitDerivative = unitFunction.derivative();

  const double mode = boundaryType;
  {
    std::vector<double> starts;
    std::vector<Polynomial<2>> full;
    // The left boundary is at -0.5, so the mirror image is centred on -1 and its pieces start one
    // cell earlier than those of the function. Where both exist they are added, the image with
    // weight mode. At i = 4 neither applies, and the zero piece ends the function at 1.5.
    for (int i = 0; i < 5; i++) {
      Polynomial<2> f;
      if (i <= 2) f += unitComponents[i].shift(-1) * mode;
      if (i >= 1 && i <= 3) f += unitComponents[i - 1];
      starts.push_back(i - 2.5);
      full.push_back(f);
    }
    lowFunction = fromFullPieces(starts, full);
  }
  {
    std::vector<double> starts;
    std::vector<Polynomial<2>> full;
    for (int i = 0; i < 5; i++) {
      Polynomial<2> f;
      if (i <= 2) f += unitComponents[i];
      if (i >= 1 && i <= 3) f += unitComponents[i - 1].shift(1) * mode;
      starts.push_back(i - 1.5);
      full.push_back(f);
    }
    highFunction = fromFullPieces(starts, full);
  }
  {
    std::vector<double> starts;
    std::vector<Polynomial<2>> full;
    // For the only function of depth 0 both boundaries are next to its cell, so it has images on
    // either side and needs a sixth piece to end it at 2.5.
    for (int i = 0; i < 6; i++) {
      Polynomial<2> f;
      if (i <= 2) f += unitComponents[i].shift(-1) * mode;
      if (i >= 1 && i <= 3) f += unitComponents[i - 1];
      if (i >= 2 && i <= 4) f += unitComponents[i - 2].shift(1) * mode;
      starts.push_back(i - 2.5);
      full.push_back(f);
    }
    lowHighFunction = fromFullPieces(starts, full);
  }
  lowDerivative = lowFunction.derivative();
  highDerivative = highFunction.derivative();
  lowHighDerivative = lowHighFunction.derivative();

  // The component variants fold the mirrored piece in with weight +1.
  lowComponents = highComponents = lowHighComponents = unitComponents;
  lowComponents[1] += lowComponents[2].shift(-1);
  lowComponents[0] = Polynomial<2>();
  highComponents[1] += highComponents[0].shift(1);
  highComponents[2] = Polynomial<2>();
  // Both outer pieces are moved into the middle cell first and cleared afterwards; the other order
  // would add zeros.
  lowHighComponents[1] += lowHighComponents[2].shift(-1) + lowHighComponents[0].shift(1);
  lowHighComponents[0] = lowHighComponents[2] = Polynomial<2>();

  for (size_t i = 0; i < functionCount; i++) {
    int d, o;
    BinaryNode::DepthAndOffset(int(i), d, o);
    // Index 4 is depth 2, offset 1: w = 0.25 and centre c = 0.375. The function is scaled about 0
    // before it is shifted, so the centre itself is not scaled.
    const double w = 1.0 / (1 << d), c = (o + 0.5) * w;
    const PPolynomial<2>* f = &unitFunction;
    const BSplineComponents* comps = &unitComponents;
    if (boundaryType != 0) {
      const bool low = (o == 0), high = (o == (1 << d) - 1);
      // At depth 0 the offset is both the first and the last, so this case has to be tested before
      // the single-sided ones.
      if (low && high) f = &lowHighFunction, comps = &lowHighComponents;
      else if (low) f = &lowFunction, comps = &lowComponents;
      else if (high) f = &highFunction, comps = &highComponents;
    }
    nodeFunctions[i] = f->scale(w).shift(c);
    nodeComponents[i] = comps->scale(w).shift(c);
  }
}

template <bool D1, bool D2>
double BSplineData<2, float>::dotProduct(int depth1, int off1, int depth2, int off2, bool inset) const {
  const int d = std::max(depth1, depth2);
  // The inset is a quarter of the domain at each end from depth 2 on: 1 of 4 cells at depth 2, 2
  // of 8 at depth 3. Shallower depths have none.
  auto insetCount = [&](int dd) { return (inset && dd >= 2) ? 1 << (dd - 2) : 0; };
  BSplineElements<2> b1(1 << depth1, off1, boundaryType, insetCount(depth1));
  BSplineElements<2> b2(1 << depth2, off2, boundaryType, insetCount(depth2));
  // The coarser function is refined until both use the cells of depth d; only then can their
  // weights be multiplied cell by cell.
  for (int k = depth1; k < d; k++) {
    BSplineElements<2> up;
    b1.upSample(up);
    b1 = up;
  }
  for (int k = depth2; k < d; k++) {
    BSplineElements<2> up;
    b2.upSample(up);
    b2 = up;
  }
  BSplineElements<1> db1, db2;
  b1.differentiate(db1);
  b2.differentiate(db2);

  auto range = [](const BSplineElements<2>& b, int& start, int& end) {
    // Gives the first cell with a nonzero weight and one past the last, or -1 for both when the
    // function is empty.
    start = -1, end = -1;
    for (int i = 0; i < int(b.elements.size()); i++)
      for (int j = 0; j < 3; j++)
        if (b.elements[i][j]) {
          if (start == -1) start = i;
          end = i + 1;
        }
  };
  int s1, e1, s2, e2;
  range(b1, s1, e1);
  range(b2, s2, e2);
  if (s1 == -1 || s2 == -1 || s1 >= e2 || s2 >= e1) return 0;
  const int start = std::max(s1, s2), end = std::min(e1, e2);

  // Weights are summed per pair of pieces in 64-bit integers, so rounding enters only below, when
  // each sum is multiplied by its element integral.
  int64_t sums[3][3] = {};
  for (int i = start; i < end; i++) {
    for (int j = 0; j <= (D1 ? 1 : 2); j++) {
      const int64_t a = D1 ? db1.elements[i][j] : b1.elements[i][j];
      if (!a) continue;
      for (int k = 0; k <= (D2 ? 1 : 2); k++) sums[j][k] += a * (D2 ? db2.elements[i][k] : b2.elements[i][k]);
    }
  }
  double v = 0;
  for (int j = 0; j <= (D1 ? 1 : 2); j++)
    for (int k = 0; k <= (D2 ? 1 : 2); k++) {
      double e;
      if constexpr (!D1 && !D2) e = elementIntegralsVV[j][k];
      else if constexpr (!D1 && D2) e = elementIntegralsVD[j][k];
      else if constexpr (D1 && !D2) e = elementIntegralsDV[j][k];
      else e = elementIntegralsDD[j][k];
      v += double(sums[j][k]) * e;
    }
  v /= b1.denominator;
  v /= b2.denominator;
  // The element integrals assume cells of width 1. The real width 2^-d scales the integral once,
  // and each derivative brings a factor 2^d: at d = 3 the factors are 1/8 without derivatives, 1
  // with one and 8 with two.
  if (!D1 && !D2) return v / (1 << d);
  if (D1 && D2) return v * (1 << d);
  return v;
}

template double BSplineData<2, float>::dotProduct<false, false>(int, int, int, int, bool) const;
template double BSplineData<2, float>::dotProduct<false, true>(int, int, int, int, bool) const;
template double BSplineData<2, float>::dotProduct<true, false>(int, int, int, int, bool) const;
template double BSplineData<2, float>::dotProduct<true, true>(int, int, int, int, bool) const;

void BSplineData<2, float>::setIntegrator(Integrator& integrator, bool inset) const {
  integrator.iTables.assign(size_t(depth + 1), Integrator::IntegralTables());
  for (int d = 0; d <= depth; d++) {
    Integrator::IntegralTables& t = integrator.iTables[d];
    const int r = 1 << d;
    for (int i = 0; i < 5; i++) {
      const int f = RowOffset(i, r);
      for (int j = 0; j < 5; j++) {
        // Next to a boundary g can lie outside 0 to r - 1. Those entries are computed all the
        // same, but dot checks both offsets first and returns 0 without reading them.
        const int g = f - 2 + j;
        t.vvSameDepth[i * 5 + j] = dotProduct<false, false>(d, f, d, g, inset);
        t.dvSameDepth[i * 5 + j] = dotProduct<true, false>(d, f, d, g, inset);
        t.vdSameDepth[i * 5 + j] = dotProduct<false, true>(d, f, d, g, inset);
        t.ddSameDepth[i * 5 + j] = dotProduct<true, true>(d, f, d, g, inset);
      }
    }
    // Functions at depth 0 have no parent level, so their child-parent entries keep their initial
    // state; dot returns 0 for that depth.
    if (d < 1) continue;
    const int rp = 1 << (d - 1);
    for (int i = 0; i < 5; i++) {
      const int p = RowOffset(i, rp);
      for (int j = 0; j < 5; j++)
        for (int c = 0; c < 2; c++) {
          const int idx = (2 * i + c) * 5 + j, child = 2 * p + c, g = p - 2 + j;
          t.vvChildParent[idx] = dotProduct<false, false>(d, child, d - 1, g, inset);
          t.dvChildParent[idx] = dotProduct<true, false>(d, child, d - 1, g, inset);
          t.vdChildParent[idx] = dotProduct<false, true>(d, child, d - 1, g, inset);
          t.ddChildParent[idx] = dotProduct<true, true>(d, child, d - 1, g, inset);
        }
    }
  }
}

double BSplineData<2, float>::value(int d, int offset, double smooth, double x, bool derivative, bool) const {
  if (offset < 0 || offset >= (1 << d)) return 0;
  // The functions of depth d follow those of all shallower depths, 2^d - 1 in number: depth 3,
  // offset 2 is index 9.
  const PPolynomial<2>& f = nodeFunctions[size_t((1 << d) - 1 + offset)];
  if (smooth > 0) {
    // Averaging raises the degree by one, hence the cubic type. The polynomial is built anew on
    // each call.
    const PPolynomial<3> s = f.MovingAverage(smooth);
    return derivative ? s.derivative()(x) : s(x);
  }
  return derivative ? f.derivative()(x) : f(x);
}

void BSplineData<2, float>::setCenterEvaluator(CenterEvaluator<1>& evaluator, double smooth, bool inset) const {
  evaluator.vTables.assign(size_t(depth + 1), CenterEvaluator<1>::ValueTables());
  for (int d = 0; d <= depth; d++) {
    const int r = 1 << d;
    for (int i = 0; i < 5; i++) {
      const int f = RowOffset(i, r);
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) {
          // j picks the cell and k the point in it: its centre for k = 1, the centres of its two
          // children for 0 and 2. With f = 2, j = 2, k = 0 and r = 4 this is 3.25 / 4.
          const double x = (f + 0.5 + (j - 1) + (k - 1) * 0.25) / r;
          evaluator.vTables[d].vValues[i][j][k] = value(d, f, smooth, x, false, inset);
          evaluator.vTables[d].dValues[i][j][k] = value(d, f, smooth, x, true, inset);
        }
    }
  }
}

void BSplineData<2, float>::setCornerEvaluator(CornerEvaluator<2>& evaluator, double smooth, bool inset) const {
  setCornerEvaluator(evaluator, smooth, smooth, inset);
}

void BSplineData<2, float>::setCornerEvaluator(CornerEvaluator<2>& evaluator, double valueSmooth,
                                               double derivativeSmooth, bool inset) const {
  evaluator.vTables.assign(size_t(depth + 1), CornerEvaluator<2>::ValueTables());
  for (int d = 0; d <= depth; d++) {
    const int r = 1 << d;
    for (int i = 0; i < 5; i++) {
      const int f = RowOffset(i, r);
      for (int m = 0; m < 11; m++) {
        // Half-cell steps from f - 2 to f + 3, which are the corners of the five cells around the
        // function and their midpoints.
        const double x = (f - 2 + m * 0.5) / r;
        evaluator.vTables[d].vValues[i][m] = value(d, f, valueSmooth, x, false, inset);
        evaluator.vTables[d].dValues[i][m] = value(d, f, derivativeSmooth, x, true, inset);
      }
    }
  }
}

void BSplineData<2, float>::setValueTables(int flags, double smooth) { setValueTables(flags, smooth, smooth); }

void BSplineData<2, float>::setValueTables(int flags, double valueSmooth, double derivativeSmooth) {
  // Both tables are emptied first, so one that flags does not ask for ends up empty and not stale.
  clearValueTables();
  if (flags & 1) valueTable.assign(functionCount * sampleCount, 0.f);
  if (flags & 2) derivativeTable.assign(functionCount * sampleCount, 0.f);
  for (size_t i = 0; i < functionCount; i++) {
    PPolynomial<3> f;
    if (valueSmooth > 0) f = nodeFunctions[i].MovingAverage(valueSmooth);
    else f.assignFrom(nodeFunctions[i]);
    PPolynomial<2> df;
    if (derivativeSmooth > 0) df = nodeFunctions[i].derivative().MovingAverage(derivativeSmooth);
    else df.assignFrom(nodeFunctions[i].derivative());
    for (size_t j = 0; j < sampleCount; j++) {
      const double x = double(j) / (sampleCount - 1);
      // The values of all functions at one sample are adjacent: sample j starts at j *
      // functionCount. At depth 2, sample 3 is x = 3 / 8.
      if (flags & 1) valueTable[j * functionCount + i] = float(f(x));
      if (flags & 2) derivativeTable[j * functionCount + i] = float(df(x));
    }
  }
}

void BSplineData<2, float>::clearValueTables() {
  valueTable.clear();
  // clear alone keeps the capacity; shrink_to_fit asks for the memory to be given back.
  valueTable.shrink_to_fit();
  derivativeTable.clear();
  derivativeTable.shrink_to_fit();
}

}  // namespace poisson

// The one-dimensional quadratic B-spline basis of the solver up to its
// maximum depth: node functions, exact integrals of products of two basis
// functions or their derivatives, and evaluation tables.
//
// The node at depth d and offset o (0 <= o < 2^d) has function index
// 2^d - 1 + o, width 1/2^d and centre (o + 0.5)/2^d. Boundary mode 1 folds
// the mirror images about the cube faces in with weight +1 (reflective), -1
// with weight -1, and mode 0 is the free boundary with the outer quarter of
// the cube treated as inset.
#pragma once

#include <cstddef>
#include <vector>

#include "Reconstruction/src/Poisson/Geometry.h"
#include "Reconstruction/src/Poisson/PPolynomial.h"
#include "Reconstruction/src/Poisson/Polynomial.h"

namespace poisson {

// The three polynomial pieces of a node function, each valid on one third of
// its support.
struct BSplineComponents {
  Polynomial<2> polys[3];
  Polynomial<2>& operator[](int i) { return polys[i]; }
  const Polynomial<2>& operator[](int i) const { return polys[i]; }
  BSplineComponents scale(double s) const {
    BSplineComponents b;
    for (int i = 0; i < 3; i++) b.polys[i] = polys[i].scale(s);
    return b;
  }
  BSplineComponents shift(double t) const {
    BSplineComponents b;
    for (int i = 0; i < 3; i++) b.polys[i] = polys[i].shift(t);
    return b;
  }
};

// A function on the 2^d unit elements of one depth: per element the integer
// weight of each piece of Polynomial<Degree>::BSplineComponent, all divided
// by denominator.
template <int Degree>
struct BSplineElements {
  struct Coefficients {
    int coeffs[Degree + 1] = {};
    int& operator[](int i) { return coeffs[i]; }
    const int& operator[](int i) const { return coeffs[i]; }
  };
  std::vector<Coefficients> elements;
  int denominator = 1;

  BSplineElements() = default;
  // The function of offset at resolution res, mirror images added with
  // boundaryWeight, the first and last inset elements cleared.
  BSplineElements(int res, int offset, int boundaryWeight, int inset);
  void upSample(BSplineElements& high) const;
  void differentiate(BSplineElements<Degree - 1>& d) const;

 private:
  void addLeft(int offset, int weight);
  void addRight(int offset, int weight);
};

template <int Degree, class Real>
class BSplineData;

template <>
class BSplineData<2, float> {
 public:
  // Representative rows for offsets along an axis of r positions: 0, 1, 2
  // (any interior offset) and r - 2, r - 1.
  static int RepresentativeRow(int offset, int r) {
    if (offset <= 1) return offset;
    return offset < r - 2 ? 2 : offset - r + 5;
  }
  static int RowOffset(int row, int r) { return row < 3 ? row : r - 5 + row; }

  // Integrals of one axis: same depth [5 rows][5 second offsets], child-parent
  // [5 parent rows][2 children][5 parent offsets].
  class Integrator {
   public:
    struct IntegralTables {
      double vvSameDepth[25], vvChildParent[50];
      double dvSameDepth[25], dvChildParent[50];
      double vdSameDepth[25], vdChildParent[50];
      double ddSameDepth[25], ddChildParent[50];
    };
    std::vector<IntegralTables> iTables;

    double dot(int depth, int off1, int off2, bool d1, bool d2, bool childParent = false) const;
  };

  // Values (and derivatives) of functions at the centre of a cell and of its
  // two halves: [5 rows][3 relative cells][3 samples].
  template <int Radius>
  class CenterEvaluator;
  // Values (and derivatives) at cell corners: [5 rows][11 samples].
  template <int Radius>
  class CornerEvaluator;

  // Per-depth integrals in the layout of the Integrator's blocks: same depth
  // [5 rows][5 second offsets], child-parent [5 parent rows][2 children][5].
  struct _CCIntegrals {
    double values[25] = {};
  };
  struct _CPIntegrals {
    double values[50] = {};
  };

  bool dotRatios = false;
  int boundaryType = 1;
  double elementIntegralsVV[3][3] = {};
  double elementIntegralsVD[3][2] = {};
  double elementIntegralsDV[2][3] = {};
  double elementIntegralsDD[2][2] = {};
  // The caches of setDotTables, one entry per depth (v = value, d =
  // derivative, the first letter for the first function of the pair).
  std::vector<_CCIntegrals> vvCCIntegrals, vdCCIntegrals, dvCCIntegrals, ddCCIntegrals;
  std::vector<_CPIntegrals> vvCPIntegrals, vdCPIntegrals, dvCPIntegrals, ddCPIntegrals;
  int depth = 0;
  size_t functionCount = 0;
  size_t sampleCount = 0;
  // The full pair tables of setDotTables over function indices i, j: value
  // integrals at i (i + 1) / 2 + j for i >= j, integrals of the derivative of
  // i times j at i * functionCount + j, integrals of both derivatives
  // triangular as the value table. With dotRatios the two derivative tables
  // hold their integral divided by the value integral of the pair.
  std::vector<float> valueDotTable, derivativeValueDotTable, derivativeDotTable;
  std::vector<float> valueTable, derivativeTable;
  PPolynomial<2> unitFunction, lowFunction, highFunction, lowHighFunction;
  PPolynomial<1> unitDerivative, lowDerivative, highDerivative, lowHighDerivative;
  BSplineComponents unitComponents, lowComponents, highComponents, lowHighComponents;
  std::vector<PPolynomial<2>> nodeFunctions;
  std::vector<BSplineComponents> nodeComponents;

  BSplineData();
  virtual ~BSplineData() = default;

  void set(int maxDepth, bool useDotRatios = true, int boundaryType = 1);
  void setIntegrator(Integrator& integrator, bool inset) const;
  // Fill the evaluators' tables for every depth.
  void setCenterEvaluator(CenterEvaluator<1>& evaluator, double smooth, bool inset) const;
  void setCornerEvaluator(CornerEvaluator<2>& evaluator, double smooth, bool inset) const;
  // Values smoothed by valueSmooth, derivatives by derivativeSmooth.
  void setCornerEvaluator(CornerEvaluator<2>& evaluator, double valueSmooth, double derivativeSmooth,
                          bool inset) const;

  // Value (or derivative) at x of the node function of (depth, offset),
  // moving-averaged by smooth when smooth > 0; 0 for an offset outside the depth.
  double value(int depth, int offset, double smooth, double x, bool derivative, bool inset) const;

  // Fills the eight per-depth caches as setIntegrator fills its blocks and,
  // with fullTables, the pair tables of flags bit 1 (value), 2 (derivative
  // times value) and 4 (derivative times derivative) for every pair of node
  // functions whose supports overlap; a pair whose value integral is below
  // 1e-15 in magnitude keeps zeros. Tables not flagged are left as they are.
  virtual void setDotTables(int flags, bool fullTables, bool inset);
  // Releases the pair tables of the flags' bits and always the caches.
  virtual void clearDotTables(int flags);

  // Samples every node function (flags bit 1) and its derivative (bit 2) at
  // x = j / (sampleCount - 1), stored at j * functionCount + i.
  virtual void setValueTables(int flags, double smooth = 0);
  virtual void setValueTables(int flags, double valueSmooth, double derivativeSmooth);
  virtual void clearValueTables();

  // Exact integral over [0, 1] of the two functions (or their derivatives).
  template <bool D1, bool D2>
  double dotProduct(int depth1, int off1, int depth2, int off2, bool inset) const;

 private:
  void setElementIntegrals();
};

template <>
class BSplineData<2, float>::CenterEvaluator<1> {
 public:
  struct ValueTables {
    double vValues[5][3][3];
    double dValues[5][3][3];
  };
  std::vector<ValueTables> vTables;
  double value(int depth, int cellOffset, int functionOffset, bool derivative, bool childParent) const;
};

template <>
class BSplineData<2, float>::CornerEvaluator<2> {
 public:
  struct ValueTables {
    double vValues[5][11];
    double dValues[5][11];
  };
  std::vector<ValueTables> vTables;
  double value(int depth, int cellOffset, int corner, int functionOffset, bool derivative, bool childParent) const;
};

}  // namespace poisson

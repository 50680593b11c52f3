// The dot tables of the B-spline data: the integrals of one depth cached per
// depth, and the dense tables of every overlapping pair of node functions.
// The solver itself reads its integrals from an Integrator; these tables
// serve callers that want every pair at once.
#include <cmath>
#include <cstdlib>

#include "Reconstruction/src/Poisson/BSplineData.h"
#include "Reconstruction/src/Poisson/Geometry.h"

namespace poisson {

namespace {

template <class T>
void release(std::vector<T>& v) {
  v.clear();
  v.shrink_to_fit();
}

// Whether the supports (1.5 widths on each side of the centre) of the node
// functions of two indices overlap; the first is at least as deep.
bool supportsOverlap(int depth1, int offset1, int depth2, int offset2) {
  // Centres and radii in units of half a width of the deeper depth.
  const long long scale = 1LL << (depth1 - depth2);
  const long long c1 = 2LL * offset1 + 1, c2 = (2LL * offset2 + 1) * scale;
  const long long reach = 3 * (1 + scale);
  return std::llabs(c1 - c2) < reach;
}

}  // namespace

void BSplineData<2, float>::clearDotTables(int flags) {
  if (flags & 1) release(valueDotTable);
  if (flags & 2) release(derivativeValueDotTable);
  if (flags & 4) release(derivativeDotTable);
  release(vvCCIntegrals), release(vdCCIntegrals), release(dvCCIntegrals), release(ddCCIntegrals);
  release(vvCPIntegrals), release(vdCPIntegrals), release(dvCPIntegrals), release(ddCPIntegrals);
}

void BSplineData<2, float>::setDotTables(int flags, bool fullTables, bool inset) {
  clearDotTables(flags);
  // The caches hold what an Integrator holds, depth by depth.
  Integrator integrator;
  setIntegrator(integrator, inset);
  const size_t levels = size_t(depth + 1);
  vvCCIntegrals.resize(levels), vdCCIntegrals.resize(levels), dvCCIntegrals.resize(levels),
      ddCCIntegrals.resize(levels);
  vvCPIntegrals.resize(levels), vdCPIntegrals.resize(levels), dvCPIntegrals.resize(levels),
      ddCPIntegrals.resize(levels);
  for (size_t d = 0; d < levels; d++) {
    const Integrator::IntegralTables& t = integrator.iTables[d];
    for (int k = 0; k < 25; k++) {
      vvCCIntegrals[d].values[k] = t.vvSameDepth[k];
      vdCCIntegrals[d].values[k] = t.vdSameDepth[k];
      dvCCIntegrals[d].values[k] = t.dvSameDepth[k];
      ddCCIntegrals[d].values[k] = t.ddSameDepth[k];
    }
    for (int k = 0; k < 50; k++) {
      vvCPIntegrals[d].values[k] = t.vvChildParent[k];
      vdCPIntegrals[d].values[k] = t.vdChildParent[k];
      dvCPIntegrals[d].values[k] = t.dvChildParent[k];
      ddCPIntegrals[d].values[k] = t.ddChildParent[k];
    }
  }
  if (!fullTables) return;

  const size_t n = functionCount;
  if (flags & 1) valueDotTable.assign(n * (n + 1) / 2, 0.f);
  if (flags & 2) derivativeValueDotTable.assign(n * n, 0.f);
  if (flags & 4) derivativeDotTable.assign(n * (n + 1) / 2, 0.f);
  for (size_t i = 0; i < n; i++) {
    int d1, o1;
    BinaryNode::DepthAndOffset(int(i), d1, o1);
    for (size_t j = 0; j <= i; j++) {
      int d2, o2;
      BinaryNode::DepthAndOffset(int(j), d2, o2);
      if (!supportsOverlap(d1, o1, d2, o2)) continue;
      const double vv = dotProduct<false, false>(d1, o1, d2, o2, inset);
      if (std::fabs(vv) < 1e-15) continue;
      const double ratio = dotRatios ? vv : 1.0;
      const size_t triangular = i * (i + 1) / 2 + j;
      if (flags & 1) valueDotTable[triangular] = float(vv);
      if (flags & 2) {
        derivativeValueDotTable[i * n + j] = float(dotProduct<true, false>(d1, o1, d2, o2, inset) / ratio);
        derivativeValueDotTable[j * n + i] = float(dotProduct<false, true>(d1, o1, d2, o2, inset) / ratio);
      }
      if (flags & 4) derivativeDotTable[triangular] = float(dotProduct<true, true>(d1, o1, d2, o2, inset) / ratio);
    }
  }
}

}  // namespace poisson

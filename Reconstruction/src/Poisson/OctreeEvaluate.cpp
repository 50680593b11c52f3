// Evaluating the solved function: centre and corner values through per-depth
// stencils or term by term, the iso-value and the sampled grid.
#include <cmath>
#include <limits>
#include <vector>

#include "Reconstruction/src/Poisson/MarchingCubes.h"
#include "Reconstruction/src/Poisson/Octree.h"
#include "Reconstruction/src/Poisson/Parallel.h"
#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

namespace {

// The parts of a sum over the nodes of a depth: chosen by the number of
// nodes alone, so that the sum does not depend on the threads.
constexpr int kMaxParts = 64;
constexpr int64_t kNodesPerPart = 1 << 12;

// The children of a node lie in one array, so pointer subtraction gives the position 0 to 7. Its
// bits 0, 1 and 2 are the steps along x, y and z, as the stencil tables below assume. A root has
// no parent and yields 0.
int childIndex(const OctNode* node) { return node->parent ? int(node - node->parent->children) : 0; }

void offsets(const OctNode* node, int& d, int off[3]) { node->depthAndOffset(d, off); }

}  // namespace

// Tabulates what the 27 functions around a node contribute at its centre. One node in the middle
// of the depth stands for the interior ones, because the functions there are translates of each
// other. At depth 3, m is 4 and the functions are 3, 4 and 5 along each axis. Each product is
// rounded to float, as in the term-by-term branch of getCenterValue.
void Octree<2, true>::SetCenterEvaluationStencil(const CenterEvaluator& ev, int depth,
                                                 Stencil<double, 3>& stencil) const {
  // At depth 1 there are only offsets 0 and 1, while m + 1 would be 2, so the stencil is left
  // untouched and must not be used.
  if (depth <= 1) return;
  const int m = 1 << (depth - 1);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int l = 0; l < 3; l++)
        stencil.values[i][j][l] = float(ev.value(depth, m, m - 1 + i, false, false) *
                                        ev.value(depth, m, m - 1 + j, false, false) *
                                        ev.value(depth, m, m - 1 + l, false, false));
}

// The same table for functions one depth coarser, with one stencil per position of the node in its
// parent. At depth 3 the parent has offset p = 2, its children have offsets 4 and 5, and the
// functions are the parent's 1, 2 and 3. The final true tells the evaluator that the function
// offset belongs to depth - 1.
void Octree<2, true>::SetCenterEvaluationStencils(const CenterEvaluator& ev, int depth,
                                                  Stencil<double, 3> stencils[8]) const {
  if (depth <= 2) return;
  const int m = 1 << (depth - 1), p = m / 2;
  for (int c = 0; c < 8; c++) {
    const int a = c & 1, b = (c >> 1) & 1, g = (c >> 2) & 1;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int l = 0; l < 3; l++)
          stencils[c].values[i][j][l] = float(ev.value(depth, m + a, p - 1 + i, false, true) *
                                              ev.value(depth, m + b, p - 1 + j, false, true) *
                                              ev.value(depth, m + g, p - 1 + l, false, true));
  }
}

// One stencil per corner of the middle node; a, b and g select the lower or upper end along x, y
// and z. The whole 3x3x3 block is filled, though getCornerValue reads only the eight entries
// around its corner.
void Octree<2, true>::SetCornerEvaluationStencil(const CornerEvaluator& ev, int depth,
                                                 Stencil<double, 3> stencil[8]) const {
  if (depth <= 1) return;
  const int m = 1 << (depth - 1);
  for (int c = 0; c < 8; c++) {
    const int a = c & 1, b = (c >> 1) & 1, g = (c >> 2) & 1;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int l = 0; l < 3; l++)
          stencil[c].values[i][j][l] = ev.value(depth, m, a, m - 1 + i, false, false) *
                                       ev.value(depth, m, b, m - 1 + j, false, false) *
                                       ev.value(depth, m, g, m - 1 + l, false, false);
  }
}

// The first index is the corner and the second the child position. getCornerValue indexes its
// stencils argument by child alone, so it has to be given the row of the corner it evaluates.
void Octree<2, true>::SetCornerEvaluationStencils(const CornerEvaluator& ev, int depth,
                                                  Stencil<double, 3> stencils[8][8]) const {
  if (depth <= 2) return;
  const int m = 1 << (depth - 1), p = m / 2;
  for (int c = 0; c < 8; c++) {
    const int a = c & 1, b = (c >> 1) & 1, g = (c >> 2) & 1;
    for (int ch = 0; ch < 8; ch++) {
      const int u = ch & 1, v = (ch >> 1) & 1, w = (ch >> 2) & 1;
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
          for (int l = 0; l < 3; l++)
            stencils[c][ch].values[i][j][l] = ev.value(depth, m + u, a, p - 1 + i, false, true) *
                                              ev.value(depth, m + v, b, p - 1 + j, false, true) *
                                              ev.value(depth, m + w, g, p - 1 + l, false, true);
    }
  }
}

// Each entry is the gradient of a product of three one-dimensional functions: every component
// takes the derivative along its own axis and plain values along the other two. The block is 5
// wide, with the node itself at index 2.
void Octree<2, true>::SetCornerNormalEvaluationStencil(const CornerEvaluator& ev, int depth,
                                                       Stencil<Point3D<double>, 5> stencil[8]) const {
  if (depth <= 1) return;
  const int m = 1 << (depth - 1);
  for (int c = 0; c < 8; c++) {
    const int a = c & 1, b = (c >> 1) & 1, g = (c >> 2) & 1;
    for (int i = 0; i < 5; i++)
      for (int j = 0; j < 5; j++)
        for (int l = 0; l < 5; l++) {
          const int fx = m - 2 + i, fy = m - 2 + j, fz = m - 2 + l;
          const double vx = ev.value(depth, m, a, fx, false, false), dx = ev.value(depth, m, a, fx, true, false);
          const double vy = ev.value(depth, m, b, fy, false, false), dy = ev.value(depth, m, b, fy, true, false);
          const double vz = ev.value(depth, m, g, fz, false, false), dz = ev.value(depth, m, g, fz, true, false);
          stencil[c].values[i][j][l] = Point3D<double>(dx * vy * vz, vx * dy * vz, vx * vy * dz);
        }
  }
}

// Gradients of the parent's 5x5x5 neighbourhood at the corners of each child, indexed by corner
// and then by child like the value stencils. Function offsets count from p, evaluation positions
// from m.
void Octree<2, true>::SetCornerNormalEvaluationStencils(const CornerEvaluator& ev, int depth,
                                                        Stencil<Point3D<double>, 5> stencils[8][8]) const {
  if (depth <= 2) return;
  const int m = 1 << (depth - 1), p = m / 2;
  for (int c = 0; c < 8; c++) {
    const int a = c & 1, b = (c >> 1) & 1, g = (c >> 2) & 1;
    for (int ch = 0; ch < 8; ch++) {
      const int u = ch & 1, v = (ch >> 1) & 1, w = (ch >> 2) & 1;
      for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
          for (int l = 0; l < 5; l++) {
            const int fx = p - 2 + i, fy = p - 2 + j, fz = p - 2 + l;
            const double vx = ev.value(depth, m + u, a, fx, false, true), dx = ev.value(depth, m + u, a, fx, true, true);
            const double vy = ev.value(depth, m + v, b, fy, false, true), dy = ev.value(depth, m + v, b, fy, true, true);
            const double vz = ev.value(depth, m + w, g, fz, false, true), dz = ev.value(depth, m + w, g, fz, true, true);
            stencils[c][ch].values[i][j][l] = Point3D<double>(dx * vy * vz, vx * dy * vz, vx * vy * dz);
          }
    }
  }
}

// Adds the solution of the node's own depth to the accumulated solution of the coarser ones. Both
// stencils must have been built for this depth, and pStencil for this node's position in its
// parent. isInterior may be true only where the neighbourhood behaves like that of the middle
// node.
float Octree<2, true>::getCenterValue(OctNode::ConstNeighborKey3& key, const OctNode* node, const float* metSolution,
                                      const CenterEvaluator& ev, const Stencil<double, 3>& stencil,
                                      const Stencil<double, 3>& pStencil, bool isInterior) const {
  // Finer depths are not summed. For a leaf nothing is lost: a function reaches 1.5 of its own
  // widths, so a child of an adjacent node, centred 0.75 node widths away, reaches exactly 0.75
  // and vanishes here. The node's own children would be only 0.25 away and would be missed.
  if (node->children) Warn("[WARNING] getCenterValue assumes leaf node\n");
  int d, off[3];
  offsets(node, d, off);
  float value = 0;
  const OctNode::ConstNeighbors3& n = key.getNeighbors(node);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) {
        const OctNode* q = n.neighbors[i][j][k];
        // Neighbours may be absent, at the border or where the tree is not refined, and then add
        // nothing.
        if (!q) continue;
        if (isInterior) {
          value += q->nodeData.solution * float(stencil.values[i][j][k]);
        } else {
          int qd, qo[3];
          offsets(q, qd, qo);
          value += q->nodeData.solution * float(ev.value(d, off[0], qo[0], false, false) *
                                                ev.value(d, off[1], qo[1], false, false) *
                                                ev.value(d, off[2], qo[2], false, false));
        }
      }
  // One coarser depth is enough, since metSolution at depth d - 1 already stands for everything
  // from minDepth up to it. key.neighbors[d - 1] is read as the parent's neighbourhood, so the
  // getNeighbors call above has to come first.
  if (d > minDepth) {
    const OctNode::ConstNeighbors3& pn = key.neighbors[d - 1];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) {
          const OctNode* q = pn.neighbors[i][j][k];
          if (!q) continue;
          const float m = metSolution[q->nodeData.nodeIndex];
          if (isInterior) {
            value += m * float(pStencil.values[i][j][k]);
          } else {
            int qd, qo[3];
            offsets(q, qd, qo);
            value += m * float(ev.value(d, off[0], qo[0], false, true) * ev.value(d, off[1], qo[1], false, true) *
                               ev.value(d, off[2], qo[2], false, true));
          }
        }
  }
  return value;
}

// Sums like getCenterValue, but at a corner and in double, narrowing to float only at the end.
float Octree<2, true>::getCornerValue(OctNode::ConstNeighborKey3& key, const OctNode* node, int corner,
                                      const float* metSolution, const CornerEvaluator& ev,
                                      const Stencil<double, 3>& stencil, const Stencil<double, 3> stencils[8],
                                      bool isInterior) const {
  // For boundary type -1 corner values are lowered by 0.5. GetIsoValue lowers its result by the
  // same amount, so the two can be compared directly.
  double value = boundaryType == -1 ? -0.5 : 0.0;
  int d, off[3];
  offsets(node, d, off);
  int cx, cy, cz;
  Cube::FactorCornerIndex(corner, cx, cy, cz);
  const int c[3] = {cx, cy, cz};
  const OctNode::ConstNeighbors3& n = key.getNeighbors(node);
  // Only the two functions per axis whose nodes touch the corner count. For the lower corner these
  // are indices 0 and 1; the node at index 2 is centred 1.5 widths away, where its function has
  // just reached zero.
  for (int i = cx; i <= cx + 1; i++)
    for (int j = cy; j <= cy + 1; j++)
      for (int k = cz; k <= cz + 1; k++) {
        const OctNode* q = n.neighbors[i][j][k];
        if (!q) continue;
        if (isInterior) {
          value += q->nodeData.solution * stencil.values[i][j][k];
        } else {
          int qd, qo[3];
          offsets(q, qd, qo);
          value += q->nodeData.solution * ev.value(d, off[0], c[0], qo[0], false, false) *
                   ev.value(d, off[1], c[1], qo[1], false, false) * ev.value(d, off[2], c[2], qo[2], false, false);
        }
      }
  if (d > minDepth) {
    const int ch = childIndex(node);
    const int u[3] = {ch & 1, (ch >> 1) & 1, (ch >> 2) & 1};
    int lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
      // If the corner's side equals the child's side, the corner lies on a face of the parent and
      // two functions suffice. Otherwise it lies at the parent's middle and all three reach it.
      // For an upper child (u = 1), its upper corner reads 1 to 2 and its lower corner reads 0 to
      // 2.
      if (c[a] == u[a]) lo[a] = c[a], hi[a] = c[a] + 1;
      else lo[a] = 0, hi[a] = 2;
    }
    const OctNode::ConstNeighbors3& pn = key.neighbors[d - 1];
    for (int i = lo[0]; i <= hi[0]; i++)
      for (int j = lo[1]; j <= hi[1]; j++)
        for (int k = lo[2]; k <= hi[2]; k++) {
          const OctNode* q = pn.neighbors[i][j][k];
          if (!q) continue;
          const double m = metSolution[q->nodeData.nodeIndex];
          if (isInterior) {
            value += m * stencils[ch].values[i][j][k];
          } else {
            int qd, qo[3];
            offsets(q, qd, qo);
            value += m * ev.value(d, off[0], c[0], qo[0], false, true) * ev.value(d, off[1], c[1], qo[1], false, true) *
                     ev.value(d, off[2], c[2], qo[2], false, true);
          }
        }
  }
  return float(value);
}

// Returns the gradient at a corner, not scaled to unit length. The caller supplies the 5x5x5
// neighbourhoods of the node (n5) and of its parent (p5), and nStencils is the row of this corner,
// indexed by child.
Point3D<float> Octree<2, true>::getCornerNormal(const OctNode::ConstNeighbors5& n5, const OctNode::ConstNeighbors5& p5,
                                                const OctNode* node, int corner, const float* metSolution,
                                                const CornerEvaluator& ev, const Stencil<Point3D<double>, 5>& nStencil,
                                                const Stencil<Point3D<double>, 5> nStencils[8],
                                                bool isInterior) const {
  Point3D<double> g;
  int d, off[3];
  offsets(node, d, off);
  int c[3];
  Cube::FactorCornerIndex(corner, c[0], c[1], c[2]);
  // Gradient of one function at the corner by the product rule. childParent must be true when qo
  // is an offset at the parent's depth, because it changes how the evaluator reads that offset.
  auto term = [&](const int qo[3], bool childParent) {
    double v[3], dv[3];
    for (int a = 0; a < 3; a++) {
      v[a] = ev.value(d, off[a], c[a], qo[a], false, childParent);
      dv[a] = ev.value(d, off[a], c[a], qo[a], true, childParent);
    }
    return Point3D<double>(dv[0] * v[1] * v[2], v[0] * dv[1] * v[2], v[0] * v[1] * dv[2]);
  };
  // Four functions per axis, two on each side of the corner: indices 0 to 3 for the lower corner
  // and 1 to 4 for the upper.
  for (int i = c[0]; i <= c[0] + 3; i++)
    for (int j = c[1]; j <= c[1] + 3; j++)
      for (int k = c[2]; k <= c[2] + 3; k++) {
        const OctNode* q = n5.neighbors[i][j][k];
        if (!q) continue;
        if (isInterior) {
          g += nStencil.values[i][j][k] * double(q->nodeData.solution);
        } else {
          int qd, qo[3];
          offsets(q, qd, qo);
          g += term(qo, false) * double(q->nodeData.solution);
        }
      }
  if (d > minDepth) {
    const int ch = childIndex(node);
    const int u[3] = {ch & 1, (ch >> 1) & 1, (ch >> 2) & 1};
    int lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
      // The same case split as in getCornerValue: four parent functions when the corner lies on
      // the parent's face, all five when it lies at the parent's middle.
      if (c[a] == u[a]) lo[a] = c[a], hi[a] = c[a] + 3;
      else lo[a] = 0, hi[a] = 4;
    }
    for (int i = lo[0]; i <= hi[0]; i++)
      for (int j = lo[1]; j <= hi[1]; j++)
        for (int k = lo[2]; k <= hi[2]; k++) {
          const OctNode* q = p5.neighbors[i][j][k];
          if (!q) continue;
          const double m = metSolution[q->nodeData.nodeIndex];
          if (isInterior) {
            g += nStencils[ch].values[i][j][k] * m;
          } else {
            int qd, qo[3];
            offsets(q, qd, qo);
            g += term(qo, true) * m;
          }
        }
  }
  return Point3D<float>(float(g[0]), float(g[1]), float(g[2]));
}

// Builds the array read as metSolution, indexed by nodeIndex. Nodes are sorted by depth, with
// depth d filling nodeCount[d] up to nodeCount[d + 1], so the array ends just before the finest
// depth D. Entries coarser than minDepth start at zero.
std::vector<float> Octree<2, true>::CoarserSolution() const {
  const int D = sortedNodes.maxDepth - 1;
  std::vector<float> met(size_t(sortedNodes.nodeCount[D]), 0.f);
  for (int i = sortedNodes.nodeCount[std::min(minDepth, D)]; i < sortedNodes.nodeCount[D]; i++)
    met[size_t(i)] = sortedNodes.treeNodes[i]->nodeData.solution;
  // The order must run from coarse to fine: each step passes on depth d - 1, which by then has to
  // include the depths before it. The index is clamped so that d = 0 does not read nodeCount[-1].
  for (int d = minDepth; d < D; d++)
    UpSample(d, sortedNodes, met.data() + sortedNodes.nodeCount[d - 1 >= 0 ? d - 1 : 0], met.data() + sortedNodes.nodeCount[d]);
  return met;
}

// The iso-value is the average of the solution at node centres, weighted by normalLength. The
// evaluator must be set before the stencils are filled from it.
float Octree<2, true>::GetIsoValue() {
  const int D = sortedNodes.maxDepth - 1;
  bsplineData.setCenterEvaluator(centerEvaluator, 0, boundaryType == 0);
  std::vector<CenterValueStencil> stencils(static_cast<size_t>(D + 1));
  for (int d = minDepth; d <= D; d++) {
    SetCenterEvaluationStencil(centerEvaluator, d, stencils[size_t(d)].stencil);
    SetCenterEvaluationStencils(centerEvaluator, d, stencils[size_t(d)].stencils);
  }
  const std::vector<float> met = CoarserSolution();
  std::vector<float> centerValues(size_t(sortedNodes.nodeCount[D + 1]), 0.f);
  float isoValue = 0, weightSum = 0;
  // Finest depth first, because a node with children takes its value from centerValues of the next
  // finer depth, which must be complete by then.
  for (int d = D; d >= minDepth; d--) {
    // For boundary type 0 the domain is the middle half of the cube, leaving a margin of a quarter
    // on each side. At d = 4, s is 4 and the test below accepts offsets 6 to 9; with s = 0 it
    // accepts 2 to 13.
    const int s = (boundaryType == 0 && d >= 2) ? 1 << (d - 2) : 0;
    const int begin = sortedNodes.nodeCount[d], count = sortedNodes.nodeCount[d + 1] - begin;
    // One weighted sum per part, the first continuing the running sums, so
    // that a single part adds in the order of the nodes.
    const int parts = partCount(kMaxParts, count, kNodesPerPart);
    std::vector<float> isoParts(size_t(parts), 0.f), weightParts(size_t(parts), 0.f);
    // Part 0 carries the totals of the finer depths, so there has to be at least one part even
    // when a depth is empty.
    isoParts[0] = isoValue;
    weightParts[0] = weightSum;
    forEachPart(threads, parts, count, [&](int part, int64_t partBegin, int64_t partEnd) {
      // Each part needs its own key, since getNeighbors changes it. The parts share centerValues,
      // but each writes only the entries of its own nodes.
      OctNode::ConstNeighborKey3 key;
      key.set(d);
      float iso = isoParts[size_t(part)], weight = weightParts[size_t(part)];
      for (int64_t i = begin + partBegin; i < begin + partEnd; i++) {
        const OctNode* node = sortedNodes.treeNodes[i];
        float value;
        // getCenterValue assumes a leaf, so an inner node takes the mean of its eight children
        // instead.
        if (node->children) {
          value = 0;
          for (int c = 0; c < 8; c++) value += centerValues[size_t(node->children[c].nodeData.nodeIndex)];
          value *= 0.125f;
        } else {
          int nd, off[3];
          node->depthAndOffset(nd, off);
          bool interior = !(boundaryType == 0 && d < 2);
          for (int a = 0; a < 3; a++)
            if (off[a] < s + 2 || off[a] >= (1 << d) - 2 - s) interior = false;
          value = getCenterValue(key, node, met.data(), centerEvaluator, stencils[size_t(d)].stencil,
                                 stencils[size_t(d)].stencils[childIndex(node)], interior);
        }
        // Stored even when the weight is zero, because the parent's mean needs it.
        centerValues[size_t(i)] = value;
        const float w = node->nodeData.normalLength;
        if (w != 0) {
          iso += value * w;
          weight += w;
        }
      }
      isoParts[size_t(part)] = iso;
      weightParts[size_t(part)] = weight;
    });
    isoValue = isoParts[0];
    weightSum = weightParts[0];
    // Float addition depends on order, so the parts are added by index and not as they finish.
    for (int p = 1; p < parts; p++) {
      isoValue += isoParts[size_t(p)];
      weightSum += weightParts[size_t(p)];
    }
  }
  // Without any weight the average would be 0 / 0. Callers must test for NaN explicitly, as every
  // ordered comparison with it is false.
  if (!(weightSum != 0)) {
    Warn("[WARNING] No node carries a normal: the iso-value is undefined and there is no surface\n");
    return std::numeric_limits<float>::quiet_NaN();
  }
  return isoValue / weightSum - (boundaryType == -1 ? 0.5f : 0.f);
}

// Samples the solution at the centres of a res x res x res grid and subtracts the iso-value, so
// that the surface lies at zero. The result is stored with x running fastest, then y, then z, and
// res is set here. A NaN iso-value makes the whole grid NaN.
std::vector<float> Octree<2, true>::GetSolutionGrid(int& res, float isoValue, int depth) {
  const int M = tree.maxDepth() - (boundaryType == 0 ? 1 : 0);
  // A depth outside 1 to M, such as 0, selects the finest available.
  if (depth < 1 || depth > M) depth = M;
  res = 1 << depth;
  BSplineData<2, float> fData;
  // With boundary type 0 the domain is half the cube's width, so the tables need one more depth to
  // give res cells across it.
  const int setDepth = boundaryType == 0 ? depth + 1 : depth;
  fData.set(setDepth, true, boundaryType);
  fData.setValueTables(1, 0);
  const int samples = int(fData.sampleCount);
  const size_t fCount = fData.functionCount;
  std::vector<float> grid(size_t(res) * res * res, 0.f);

  for (const OctNode* node = tree.nextNode(); node; node = tree.nextNode(node)) {
    int d, off[3];
    node->depthAndOffset(d, off);
    // Nodes finer than setDepth have no functions in the tables, so a grid of lower depth leaves
    // out their detail.
    if (d < minDepth || d > setDepth) continue;
    const float solution = node->nodeData.solution;
    if (solution == 0) continue;
    int start[3], end[3];
    size_t f[3];
    for (int a = 0; a < 3; a++) {
      // Functions are numbered depth by depth, and 2^d - 1 of them precede depth d. Depth 3,
      // offset 5 gives 7 + 5 = 12.
      f[a] = size_t((1 << d) - 1 + off[a]);
      // The function reaches 1.5 node widths either side of its centre; the + 1 and - 1 drop the
      // end samples, where it is zero. With 17 samples, d = 2 and offset 1 give samples 1 to 11.
      start[a] = int(std::floor((off[a] + 0.5 - 1.5) / (1 << d) * (samples - 1) + 1));
      end[a] = int(std::ceil((off[a] + 0.5 + 1.5) / (1 << d) * (samples - 1) - 1));
      start[a] = std::max(start[a], 0);
      end[a] = std::min(end[a], samples - 1);
      // Odd samples are cell centres, sample 2i + 1 belonging to cell i, so both ends move inwards
      // to odd numbers and the loops step by 2.
      if (!(start[a] & 1)) start[a]++;
      if (!(end[a] & 1)) end[a]--;
      if (boundaryType == 0) {
        // Keeps to the middle half of the cube. For res = 4 the samples are 5 to 11, and
        // subtracting the shift of 2 maps them to cells 0 to 3.
        start[a] = std::max(start[a], res + 1);
        end[a] = std::min(end[a], 3 * res - 1);
      }
    }
    const int shift = boundaryType == 0 ? res / 2 : 0;
    for (int sz = start[2]; sz <= end[2]; sz += 2) {
      // The product is built up one axis at a time, leaving a single multiplication and addition
      // per cell in the inner loop.
      const float vz = solution * fData.valueTable[size_t(sz) * fCount + f[2]];
      const int iz = (sz - 1) / 2 - shift;
      for (int sy = start[1]; sy <= end[1]; sy += 2) {
        const float vyz = vz * fData.valueTable[size_t(sy) * fCount + f[1]];
        const int iy = (sy - 1) / 2 - shift;
        float* row = &grid[size_t(res) * (iy + size_t(res) * iz)];
        for (int sx = start[0]; sx <= end[0]; sx += 2)
          row[(sx - 1) / 2 - shift] += vyz * fData.valueTable[size_t(sx) * fCount + f[0]];
      }
    }
  }
  // The grid sums carry no -0.5 offset, unlike getCornerValue, so for boundary type -1 it is added
  // back: an average of 0.7 arrives as an iso-value of 0.2 and 0.7 is subtracted.
  const float lower = isoValue + (boundaryType == -1 ? 0.5f : 0.f);
  for (float& v : grid) v -= lower;
  return grid;
}

}  // namespace poisson

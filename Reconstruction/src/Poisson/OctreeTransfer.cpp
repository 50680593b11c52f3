// Moving per-node values between neighbouring depths: prolongation (a coarser
// function written in the finer B-splines) and its transpose, restriction.
#include "Reconstruction/src/Poisson/Octree.h"

namespace poisson {

namespace {

// The two parent-level functions (from index start along the axis of the
// parent's 3x3x3 neighbourhood) that a node's function draws from, and their
// weights: the quadratic B-spline's refinement 1/4, 3/4, with the mirrored
// function folded in at the faces.
struct AxisWeights {
  // Index 1 is the parent itself; w[0] belongs to start and w[1] to start + 1.
  int start;
  double w[2];
};

// An odd offset is the upper child, so it shares with the parent's next neighbour, and an even one
// with the previous. With res 8, offset 3 (parent 1) draws 0.75 from 1 and 0.25 from 2; offset 4
// (parent 2) draws 0.25 from 1 and 0.75 from 2. The face tests come first: there the parent alone
// carries boundaryWeight.
AxisWeights axisWeights(int offset, int res, double boundaryWeight) {
  if (offset == 0) return {1, {boundaryWeight, 0}};
  if (offset == res - 1) return {0, {0, boundaryWeight}};
  if (offset & 1) return {1, {0.75, 0.25}};
  return {0, {0.25, 0.75}};
}

// The mirrored 1/4 is taken from or added to the parent's 3/4: negative types give 0.5, positive
// types 1, and type 0 keeps 0.75 with nothing folded in.
double boundaryWeightOf(int boundaryType) {
  if (boundaryType < 0) return 0.5;
  if (boundaryType > 0) return 1.0;
  return 0.75;
}

// Calls f(parentLevelNeighbour, weight) for the eight parent-level functions
// of a node that exist and are numbered.
template <class Key, class F>
void forParentFunctions(Key& key, OctNode* node, double boundaryWeight, F&& f) {
  int d, off[3];
  node->depthAndOffset(d, off);
  const int res = 1 << d;
  const AxisWeights ax[3] = {axisWeights(off[0], res, boundaryWeight), axisWeights(off[1], res, boundaryWeight),
                             axisWeights(off[2], res, boundaryWeight)};
  // The node needs a parent, so callers return early for depth <= 0.
  OctNode::Neighbors3& n = key.getNeighbors(node->parent);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++)
      for (int k = 0; k < 2; k++) {
        OctNode* q = n.neighbors[ax[0].start + i][ax[1].start + j][ax[2].start + k];
        // The share of a skipped function is dropped; the remaining weights are not rescaled.
        if (!q || q->nodeData.nodeIndex == -1) continue;
        f(q, ax[0].w[i], ax[1].w[j], ax[2].w[k]);
      }
}

template <class C>
void scaleAdd(C& out, const C& in, float w) {
  out += in * w;
}

}  // namespace

// Works in place on one array indexed by node: entries of depth - 1 are read and entries of depth
// are added to, so what the finer entries held before is kept.
template <class C>
void Octree<2, true>::UpSample(int depth, const SortedTreeNodes& sNodes, C* coefficients) const {
  if ((boundaryType != 0 && depth == 0) || (boundaryType == 0 && depth < 3) || depth <= 0) return;
  const double bw = boundaryWeightOf(boundaryType);
  OctNode::NeighborKey3 key;
  key.set(depth - 1);
  for (int i = sNodes.nodeCount[depth]; i < sNodes.nodeCount[depth + 1]; i++) {
    OctNode* node = sNodes.treeNodes[i];
    C& out = coefficients[node->nodeData.nodeIndex];
    forParentFunctions(key, node, bw, [&](OctNode* q, double wx, double wy, double wz) {
      scaleAdd(out, coefficients[q->nodeData.nodeIndex], float((wx * wy) * wz));
    });
  }
}

template void Octree<2, true>::UpSample<float>(int, const SortedTreeNodes&, float*) const;
template void Octree<2, true>::UpSample<Point3D<float>>(int, const SortedTreeNodes&, Point3D<float>*) const;

void Octree<2, true>::UpSample(int depth, const SortedTreeNodes& sNodes, const float* coarse, float* fine) const {
  if (depth <= minDepth || depth <= 0) return;
  const double bw = boundaryWeightOf(boundaryType);
  OctNode::NeighborKey3 key;
  key.set(depth - 1);
  // Both arrays hold a single depth, so node indices are rebased: with nodeCount[depth - 1] = 9,
  // node 12 reads coarse[3].
  const int coarseStart = sNodes.nodeCount[depth - 1], fineStart = sNodes.nodeCount[depth];
  for (int i = sNodes.nodeCount[depth]; i < sNodes.nodeCount[depth + 1]; i++) {
    OctNode* node = sNodes.treeNodes[i];
    float& out = fine[i - fineStart];
    forParentFunctions(key, node, bw, [&](OctNode* q, double wx, double wy, double wz) {
      out += float((wx * wy) * wz) * coarse[q->nodeData.nodeIndex - coarseStart];
    });
  }
}

void Octree<2, true>::DownSample(int depth, const SortedTreeNodes& sNodes, float* coefficients) const {
  if (depth <= 0) return;
  const double bw = boundaryWeightOf(boundaryType);
  OctNode::NeighborKey3 key;
  key.set(depth);
  for (int i = sNodes.nodeCount[depth]; i < sNodes.nodeCount[depth + 1]; i++) {
    OctNode* node = sNodes.treeNodes[i];
    const float c = coefficients[node->nodeData.nodeIndex];
    forParentFunctions(key, node, bw, [&](OctNode* q, double wx, double wy, double wz) {
      // The product is rounded to float after each factor, so regrouping it can change the last
      // bits of the sums.
      coefficients[q->nodeData.nodeIndex] += float(double(float(double(float(c * wx)) * wy)) * wz);
    });
  }
}

void Octree<2, true>::UpSampleCoarserSolution(int depth, const SortedTreeNodes& sNodes, Vector<float>& x) const {
  const int start = sNodes.nodeCount[depth], end = sNodes.nodeCount[depth + 1];
  // x gets its size before the early return, so it matches the depth even when nothing is
  // transferred.
  x.Resize(size_t(end - start));
  if ((boundaryType != 0 && depth == 0) || (boundaryType == 0 && depth < 3) || depth <= 0) return;
  const double bw = boundaryWeightOf(boundaryType);
  OctNode::NeighborKey3 key;
  key.set(depth);
  for (int i = start; i < end; i++) {
    OctNode* node = sNodes.treeNodes[i];
    float& out = x[size_t(i - start)];
    forParentFunctions(key, node, bw, [&](OctNode* q, double wx, double wy, double wz) {
      out += float((wx * wy) * wz * double(q->nodeData.solution));
    });
  }
  // Cleared only after the loop, because sibling nodes read the same coarser solutions.
  for (int i = sNodes.nodeCount[depth - 1]; i < sNodes.nodeCount[depth]; i++) sNodes.treeNodes[i]->nodeData.solution = 0;
}

}  // namespace poisson

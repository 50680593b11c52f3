// The screened Laplacian system: right-hand sides from the splatted normals,
// the half-stored matrix of one depth, and the corrections that move the
// solved coarser depths to the right-hand side.
#include <cmath>
#include <vector>

#include "Reconstruction/src/Poisson/Octree.h"
#include "Reconstruction/src/Poisson/Parallel.h"
#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

namespace {

// Offsets of every node in the margin [lo + o, 2^d - lo - o) on all axes, o
// being a quarter of the depth's width in the free-boundary mode.
bool insideMargin(const OctNode* node, int margin, int boundaryType) {
  // With margin 2 and depth 4 the allowed offsets are 2 to 13, in the free-boundary mode 6 to 9.
  // At shallow depths the range is empty, so no node passes: margin 2 admits none below depth 3,
  // margin 4 none below depth 4.
  int d, off[3];
  node->depthAndOffset(d, off);
  const int o = (boundaryType == 0 && d >= 2) ? 1 << (d - 2) : 0;
  const int lo = margin + o, hi = (1 << d) - margin - o;
  for (int a = 0; a < 3; a++)
    if (off[a] < lo || off[a] >= hi) return false;
  return true;
}

// Rows (or nodes) one thread takes at a time: long enough to share the
// parent's neighbourhood among siblings, short enough to balance the threads.
constexpr int64_t kRowsPerChunk = 1024;
// The most parts a scatter into the coarser depth is cut into.
constexpr int kMaxScatterParts = 24;

// Margin 2 is the reach of the 5x5x5 box at the node's own depth, so no neighbour position falls
// outside and one stencil fits.
bool matrixInterior(const OctNode* node, int boundaryType) { return insideMargin(node, 2, boundaryType); }
// Here the box lies around the parent. Two parent cells are four cells of the node's depth: offset
// 4 has parent 2, whose box starts just at 0.
bool coarseInterior(const OctNode* node, int boundaryType) { return insideMargin(node, 4, boundaryType); }

// Splits the child number into its bits, x lowest: child 5 is (1, 0, 1). These positions choose
// among the eight stencils and decide which side of the parent's box can be cut. The root gets (0,
// 0, 0).
void childPosition(const OctNode* node, int& x, int& y, int& z) {
  if (!node->parent) {
    x = y = z = 0;
    return;
  }
  const int c = int(node - node->parent->children);
  x = c & 1, y = (c >> 1) & 1, z = (c >> 2) & 1;
}

double dotN(const Point3D<double>& a, const Point3D<float>& n) { return a[0] * n[0] + a[1] * n[1] + a[2] * n[2]; }

}  // namespace

// Integral of the product of two functions' gradients. The functions are products of
// one-dimensional ones, so each axis in turn supplies the derivative factor while the other two
// supply value factors. With childParent set, off2 is an offset one depth above off1.
double Octree<2, true>::GetLaplacian(const Integrator& integrator, int depth, const int off1[3], const int off2[3],
                                     bool childParent) {
  double vv[3], dd[3];
  for (int a = 0; a < 3; a++) {
    vv[a] = integrator.dot(depth, off1[a], off2[a], false, false, childParent);
    dd[a] = integrator.dot(depth, off1[a], off2[a], true, true, childParent);
  }
  return vv[1] * dd[0] * vv[2] + vv[0] * dd[1] * vv[2] + vv[0] * vv[1] * dd[2];
}

// Here the derivative falls on the second function, in GetDivergence2 on the first. The rule for
// choosing is that the function receiving the right-hand side is the one derived: scattering from
// a node to coarser ones uses this version, gathering into a node the other.
Point3D<double> Octree<2, true>::GetDivergence1(const Integrator& integrator, int depth, const int off1[3],
                                                const int off2[3], bool childParent) {
  double vv[3], vd[3];
  for (int a = 0; a < 3; a++) {
    vv[a] = integrator.dot(depth, off1[a], off2[a], false, false, childParent);
    vd[a] = integrator.dot(depth, off1[a], off2[a], false, true, childParent);
  }
  return Point3D<double>(vv[1] * vd[0] * vv[2], vv[0] * vd[1] * vv[2], vv[0] * vv[1] * vd[2]);
}

// One component per axis, to be multiplied with the normal's component on that axis and summed.
Point3D<double> Octree<2, true>::GetDivergence2(const Integrator& integrator, int depth, const int off1[3],
                                                const int off2[3], bool childParent) {
  double vv[3], dv[3];
  for (int a = 0; a < 3; a++) {
    vv[a] = integrator.dot(depth, off1[a], off2[a], false, false, childParent);
    dv[a] = integrator.dot(depth, off1[a], off2[a], true, false, childParent);
  }
  return Point3D<double>(vv[1] * dv[0] * vv[2], vv[0] * dv[1] * vv[2], vv[0] * vv[1] * dv[2]);
}

double Octree<2, true>::GetDivergence2(const Integrator& integrator, int depth, const int off1[3], const int off2[3],
                                       bool childParent, const Point3D<float>& normal) {
  return dotN(GetDivergence2(integrator, depth, off1, off2, childParent), normal);
}

// Tabulates the integrals for a node in the middle of the depth. Inside the margin they depend
// only on the difference of the offsets, so one table serves all nodes there.
void Octree<2, true>::SetLaplacianStencil(int depth, const Integrator& integrator, Stencil<double, 5>& stencil) const {
  // Depths 0 and 1 have no node inside the margin, so the table stays unset and is not read.
  if (depth < 2) return;
  const int c = 1 << (depth - 1);
  const int off1[3] = {c, c, c};
  for (int x = 0; x < 5; x++)
    for (int y = 0; y < 5; y++)
      for (int z = 0; z < 5; z++) {
        const int off2[3] = {c - 2 + x, c - 2 + y, c - 2 + z};
        stencil.values[x][y][z] = GetLaplacian(integrator, depth, off1, off2, false);
      }
}

// The same for a node against the 5x5x5 box of its parent. A child in the low and one in the high
// half sit differently relative to the coarser functions, so there is one table for each of the
// eight child positions.
void Octree<2, true>::SetLaplacianStencils(int depth, const Integrator& integrator,
                                           Stencil<double, 5> stencils[2][2][2]) const {
  if (depth < 2) return;
  const int c = 1 << (depth - 1), p = c / 2;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++)
      for (int k = 0; k < 2; k++) {
        // At depth 4 the middle is c = 8 with parent p = 4. Children 8 and 9 both have this parent
        // and are set against the parent offsets 2 to 6.
        const int off1[3] = {c + i, c + j, c + k};
        for (int x = 0; x < 5; x++)
          for (int y = 0; y < 5; y++)
            for (int z = 0; z < 5; z++) {
              const int off2[3] = {p - 2 + x, p - 2 + y, p - 2 + z};
              stencils[i][j][k].values[x][y][z] = GetLaplacian(integrator, depth, off1, off2, true);
            }
      }
}

// scatter tells where the normal sits: on the finer node, with the coarser function derived, or on
// the coarser one, with the finer function derived. A table made for one direction must not be
// used for the other.
void Octree<2, true>::SetDivergenceStencils(int depth, const Integrator& integrator,
                                            Stencil<Point3D<double>, 5> stencils[2][2][2], bool scatter) const {
  if (depth < 2) return;
  const int c = 1 << (depth - 1), p = c / 2;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++)
      for (int k = 0; k < 2; k++) {
        const int off1[3] = {c + i, c + j, c + k};
        for (int x = 0; x < 5; x++)
          for (int y = 0; y < 5; y++)
            for (int z = 0; z < 5; z++) {
              const int off2[3] = {p - 2 + x, p - 2 + y, p - 2 + z};
              stencils[i][j][k].values[x][y][z] = scatter ? GetDivergence1(integrator, depth, off1, off2, true)
                                                          : GetDivergence2(integrator, depth, off1, off2, true);
            }
      }
}

// Counts the nodes a row can name, an upper bound for SetMatrixRow, which skips the same positions
// and also drops zero entries. In symmetric form the box is cut after its centre: two layers of
// 25, two lines of 5 and 3 more positions make at most 63.
int Octree<2, true>::GetMatrixRowSize(const OctNode::Neighbors5& n, int xStart, int xEnd, int yStart, int yEnd,
                                      int zStart, int zEnd, bool symmetric) {
  int count = 0;
  // Positions after the centre in x, y, z order are the mirror images of those before it. They are
  // stored in the neighbours' rows, so the pair is held once.
  const int xLast = symmetric ? std::min(xEnd, 3) : xEnd;
  for (int x = xStart; x < xLast; x++)
    for (int y = yStart; y < yEnd; y++) {
      if (symmetric && x == 2 && y > 2) continue;
      for (int z = zStart; z < zEnd; z++) {
        if (symmetric && x == 2 && y == 2 && z > 2) continue;
        const OctNode* q = n.neighbors[x][y][z];
        if (q && q->nodeData.nodeIndex >= 0) count++;
      }
    }
  return count;
}

// Fills one row from the Laplacian integrals plus, with screening, the point terms, and returns
// the number of entries written. The row must have room for as many as GetMatrixRowSize gives for
// the same bounds.
int Octree<2, true>::SetMatrixRow(const OctNode::Neighbors5& n, MatrixEntry<float>* row, int offset,
                                  const Integrator& integrator, const Stencil<double, 5>& stencil, int xStart,
                                  int xEnd, int yStart, int yEnd, int zStart, int zEnd, bool symmetric) const {
  const OctNode* node = n.neighbors[2][2][2];
  int d, off[3];
  node->depthAndOffset(d, off);
  const bool interior = matrixInterior(node, boundaryType);

  // Screening terms by position in the node's 5x5x5 box: for each neighbour, the sum over nearby
  // points of weight times both functions' values at the point.
  float pointValues[5][5][5] = {};
  float diagonal = 0;
  if (screening) {
    const int fCount = int(bsplineData.functionCount);
    const int res = 1 << d;
    int idx[3];
    // Index of the node's function in the list over all depths: the coarser depths take 1 + 2 + 4
    // + ... = res - 1 places. At depth 3, offset 5 is entry 7 + 5 = 12.
    for (int a = 0; a < 3; a++) idx[a] = res - 1 + off[a];
    // A function has three pieces per axis and so covers the 27 cells around its node; only points
    // in those cells can add to the row.
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) {
          const OctNode* cell = n.neighbors[i + 1][j + 1][k + 1];
          if (!cell || cell->nodeData.pointIndex == -1) continue;
          const PointData& pd = points[cell->nodeData.pointIndex];
          const int c[3] = {i, j, k};
          float s[3][3];
          for (int a = 0; a < 3; a++)
            for (int t = 0; t < 3; t++) {
              // The function of offset off + c - t, whose piece t covers this cell.
              const int o = off[a] + c[a] - t;
              const int f = idx[a] + c[a] - t;
              // Functions that would lie outside the depth's range count as 0, so the products
              // below need no test of their own.
              s[a][t] = (o >= 0 && o < res && f < fCount)
                            ? float(bsplineData.nodeComponents[size_t(f)][t](pd.position[a]))
                            : 0.f;
            }
          // The piece equal to the cell's position belongs to the node's own function, so v is
          // that function's value at the point.
          const float v = s[0][i] * s[1][j] * s[2][k];
          const float wv = pd.weight * v;
          // Working the weight and v into the x factors means that each product of three factors
          // below is already weight times own value times neighbour's value.
          for (int t = 0; t < 3; t++) s[0][t] *= wv;
          diagonal += v * v * pd.weight;
          for (int ii = 0; ii < 3; ii++)
            for (int jj = 0; jj < 3; jj++) {
              // Piece 2 - ii in cell i belongs to the function at offset i + ii - 2 from the node,
              // which is position i + ii of the box with the centre at 2.
              const float xy = s[0][2 - ii] * s[1][2 - jj];
              for (int kk = 0; kk < 3; kk++) pointValues[i + ii][j + jj][k + kk] += xy * s[2][2 - kk];
            }
        }
  }

  int count = 0;
  const int xLast = symmetric ? std::min(xEnd, 3) : xEnd;
  for (int x = xStart; x < xLast; x++)
    for (int y = yStart; y < yEnd; y++) {
      if (symmetric && x == 2 && y > 2) continue;
      for (int z = zStart; z < zEnd; z++) {
        if (symmetric && x == 2 && y == 2 && z > 2) continue;
        const OctNode* q = n.neighbors[x][y][z];
        if (!q || q->nodeData.nodeIndex < 0) continue;
        float t;
        // Inside the margin the table gives the same integral without evaluating it; near the
        // border the actual offsets have to be used.
        if (interior) {
          t = float(stencil.values[x][y][z]);
        } else {
          int qd, qOff[3];
          q->depthAndOffset(qd, qOff);
          t = float(GetLaplacian(integrator, d, off, qOff, false));
        }
        const bool centre = (x == 2 && y == 2 && z == 2);
        if (screening) t += centre ? diagonal : pointValues[x][y][z];
        // As each pair is stored once, an entry stands for itself and its mirror image. The
        // diagonal is its own mirror image, so half of it is stored.
        if (centre && symmetric) t *= 0.5f;
        // Columns count from offset, the first node of the system. Zero entries are dropped, so
        // the row may come out shorter than the space reserved for it.
        if (std::fabs(t) > 0) row[count++] = MatrixEntry<float>(q->nodeData.nodeIndex - offset, t);
      }
    }
  return count;
}

// Cuts away the side of the parent's box whose functions cannot overlap the node's. For node 8
// with parent 4, the node covers cells 7 to 9, while the function at parent offset 6 begins at
// cell 10: position 4 goes. For a high child, position 0 goes instead. The root leaves the bounds
// alone.
void Octree<2, true>::UpdateCoarserSupportBounds(const OctNode* node, int& xStart, int& xEnd, int& yStart, int& yEnd,
                                                 int& zStart, int& zEnd) {
  if (!node->parent) return;
  int x, y, z;
  childPosition(node, x, y, z);
  if (x) xStart = 1;
  else xEnd = 4;
  if (y) yStart = 1;
  else yEnd = 4;
  if (z) zStart = 1;
  else zEnd = 4;
}

// Moves the solved coarser depths to the right-hand side by subtracting what they already
// contribute to this node's equation. It changes the stored constraint in place, so it may run
// only once per node and solve; a second run would subtract the same part again.
void Octree<2, true>::UpdateConstraintsFromCoarser(const OctNode::Neighbors5& n, const OctNode::Neighbors5& pn,
                                                   OctNode* node, const float* metSolution,
                                                   const Integrator& integrator,
                                                   const Stencil<double, 5>& stencil) const {
  int d, off[3];
  node->depthAndOffset(d, off);
  // At minDepth and above there is no coarser solution to take off, and the point terms are left
  // out as well.
  if (d <= minDepth) return;
  int xs = 0, xe = 5, ys = 0, ye = 5, zs = 0, ze = 5;
  UpdateCoarserSupportBounds(node, xs, xe, ys, ye, zs, ze);
  const bool interior = coarseInterior(node, boundaryType);
  float constraint = node->nodeData.constraint;
  if (interior) {
    for (int x = xs; x < xe; x++)
      for (int y = ys; y < ye; y++)
        for (int z = zs; z < ze; z++) {
          const OctNode* k = pn.neighbors[x][y][z];
          if (!k || k->nodeData.nodeIndex < 0) continue;
          // Each product is rounded to float before it is subtracted, in both branches alike, so
          // the order of this loop is part of the result.
          constraint -= float(double(metSolution[k->nodeData.nodeIndex]) * stencil.values[x][y][z]);
        }
  } else {
    for (int x = xs; x < xe; x++)
      for (int y = ys; y < ye; y++)
        for (int z = zs; z < ze; z++) {
          const OctNode* k = pn.neighbors[x][y][z];
          if (!k || k->nodeData.nodeIndex < 0) continue;
          int kd, kOff[3];
          k->depthAndOffset(kd, kOff);
          constraint -= float(double(metSolution[k->nodeData.nodeIndex]) * GetLaplacian(integrator, d, off, kOff, true));
        }
  }
  node->nodeData.constraint = constraint;
  // The point part of the same correction. It needs the coarserValue of each point as
  // SetCoarserPointValues left it for this depth.
  if (screening) {
    const int res = 1 << d;
    const BSplineComponents* comps[3];
    for (int a = 0; a < 3; a++) comps[a] = &bsplineData.nodeComponents[size_t(res - 1 + off[a])];
    double sum = 0;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) {
          const OctNode* cell = n.neighbors[i + 1][j + 1][k + 1];
          if (!cell || cell->nodeData.pointIndex == -1) continue;
          const PointData& pd = points[cell->nodeData.pointIndex];
          // coarserValue already contains the point's weight, so it is not applied again here.
          sum += (*comps[0])[i](pd.position[0]) * (*comps[1])[j](pd.position[1]) * (*comps[2])[k](pd.position[2]) *
                 pd.coarserValue;
        }
    node->nodeData.constraint -= float(sum);
  }
}

// Value of the coarser solution at the node's point, times the point's weight; with boundary type
// -1 it is measured from 0.5. The key must have been moved to this node before, since the parent's
// neighbourhood is read straight out of it.
float Octree<2, true>::WeightedCoarserFunctionValue(OctNode::NeighborKey3& key, const OctNode* node,
                                                    const float* metSolution) const {
  const int idx = node->nodeData.pointIndex;
  const int d = node->depth();
  if (idx == -1) return 0;
  const PointData& pd = points[idx];
  // The root has nothing coarser, so the value is 0 and only the shift by 0.5 remains.
  if (boundaryType == -1 && d == 0) return -0.5f * pd.weight;
  if ((boundaryType == 0 && d < 3) || (boundaryType == 1 && d == 0) || d == 0) return 0;
  const OctNode* parent = node->parent;
  int pd_, pOff[3];
  parent->depthAndOffset(pd_, pOff);
  const OctNode::Neighbors3& n = key.neighbors[pd_];
  const int pres = 1 << pd_;
  double value = 0;
  for (int i = 0; i < 3; i++) {
    const int ox = pOff[0] - 1 + i;
    if (ox < 0 || ox >= pres) continue;
    // The function one cell below the parent covers the parent's cell with its last piece, the
    // parent's own with the middle one, and the one above with its first: hence 2 - i for position
    // i.
    const double vx = bsplineData.nodeComponents[size_t(pres - 1 + ox)][2 - i](pd.position[0]);
    for (int j = 0; j < 3; j++) {
      const int oy = pOff[1] - 1 + j;
      if (oy < 0 || oy >= pres) continue;
      // The factors of the outer axes are carried along, so the innermost loop evaluates only the
      // z piece.
      const double vxy = vx * bsplineData.nodeComponents[size_t(pres - 1 + oy)][2 - j](pd.position[1]);
      double zSum = 0;
      for (int k = 0; k < 3; k++) {
        const int oz = pOff[2] - 1 + k;
        if (oz < 0 || oz >= pres) continue;
        const OctNode* q = n.neighbors[i][j][k];
        if (!q || q->nodeData.nodeIndex < 0) continue;
        zSum += double(metSolution[q->nodeData.nodeIndex]) *
                bsplineData.nodeComponents[size_t(pres - 1 + oz)][2 - k](pd.position[2]);
      }
      value += vxy * zSum;
    }
  }
  if (boundaryType == -1) value -= 0.5;
  return float(pd.weight * value);
}

// Refreshes coarserValue for the points of one depth. It has to run after the coarser depths are
// solved and before the system of this depth is built, as UpdateConstraintsFromCoarser reads the
// result.
void Octree<2, true>::SetCoarserPointValues(int depth, const SortedTreeNodes& sNodes, const float* metSolution) {
  const int begin = sNodes.nodeCount[depth], count = sNodes.nodeCount[depth + 1] - begin;
  forEachChunk(threads, count, kRowsPerChunk, [&](int64_t, int64_t chunkBegin, int64_t chunkEnd) {
    OctNode::NeighborKey3 key;
    key.set(depth);
    for (int64_t i = begin + chunkBegin; i < begin + chunkEnd; i++) {
      OctNode* node = sNodes.treeNodes[i];
      const int idx = node->nodeData.pointIndex;
      if (idx == -1) continue;
      // Moves the key to the node, which also fills the entry of the parent's depth that the
      // evaluation reads.
      key.getNeighbors(node);
      points[size_t(idx)].coarserValue = WeightedCoarserFunctionValue(key, node, metSolution);
    }
  });
}

// Builds the system of a whole depth in two parallel rounds, first the bounds of the row lengths
// and then the rows. The second round also corrects each node's constraint, so building the same
// depth twice would take the coarser part off twice.
int Octree<2, true>::GetFixedDepthLaplacian(SparseSymmetricMatrix<float>& matrix, int depth,
                                            const Integrator& integrator, const SortedTreeNodes& sNodes,
                                            const float* metSolution) {
  Stencil<double, 5> stencil;
  Stencil<double, 5> stencils[2][2][2];
  SetLaplacianStencil(depth, integrator, stencil);
  SetLaplacianStencils(depth, integrator, stencils);
  const int first = sNodes.nodeCount[depth];
  const int count = sNodes.nodeCount[depth + 1] - first;
  matrix.Resize(count);

  // Each row takes the bound of its length in one pool, so that the rows are
  // set on several threads, each writing only its own row and its node's
  // constraint; the rows are packed afterwards.
  auto supported = [&](const OctNode* node) { return boundaryType != 0 || _IsInsetSupported(node); };
  // Nodes without support keep the length 1, the room for their single diagonal entry.
  std::vector<int> lengths(size_t(count), 1);
  forEachChunk(threads, count, kRowsPerChunk, [&](int64_t, int64_t begin, int64_t end) {
    OctNode::NeighborKey3 key;
    key.set(depth);
    OctNode::Neighbors5 n5;
    for (int64_t r = begin; r < end; r++) {
      OctNode* node = sNodes.treeNodes[first + r];
      if (!supported(node)) continue;
      key.getNeighbors(node, n5);
      lengths[size_t(r)] = GetMatrixRowSize(n5, 0, 5, 0, 5, 0, 5, true);
    }
  });
  matrix.reserveRows(lengths);

  forEachChunk(threads, count, kRowsPerChunk, [&](int64_t, int64_t begin, int64_t end) {
    OctNode::NeighborKey3 key;
    key.set(depth);
    OctNode::Neighbors5 n5, p5;
    const OctNode* p5Parent = nullptr;
    for (int64_t r = begin; r < end; r++) {
      OctNode* node = sNodes.treeNodes[first + r];
      MatrixEntry<float>* row = matrix.reservedRow(int(r));
      if (!supported(node)) {
        // A node outside the supported region gets a row of its own with only the diagonal, so the
        // system keeps one row per node and no column shifts.
        row[0] = MatrixEntry<float>(int(r), 1.0f);
        lengths[size_t(r)] = 1;
        continue;
      }
      key.getNeighbors(node, n5);
      // The actual length replaces the bound; it can be smaller because zero entries are dropped.
      lengths[size_t(r)] = SetMatrixRow(n5, row, first, integrator, stencil, 0, 5, 0, 5, 0, 5, true);
      // Siblings follow each other in the sorted list: their parent's
      // neighbourhood is built once.
      if (node->parent != p5Parent || !node->parent) {
        if (node->parent) key.getNeighbors(node->parent, p5);
        else p5.clear();
        p5Parent = node->parent;
      }
      // The child position picks the table that matches how this node sits inside its parent.
      int x, y, z;
      childPosition(node, x, y, z);
      UpdateConstraintsFromCoarser(n5, p5, node, metSolution, integrator, stencils[x][y][z]);
    }
  });
  // Closes the gaps between the reserved and the used lengths, which is possible only after the
  // last row is set.
  matrix.packRows(lengths);
  return 1;
}

namespace {

// The part of a node's 5x5x5 box whose neighbours lie within two cells of the
// domain's cell (offsets rOff at depth depth - shift), per axis as
// [start, end) positions of the box.
void restrictedBounds(const OctNode* node, const int rOff[3], int shift, int start[3], int end[3]) {
  // The kept neighbours run from two cells before the domain's cell to two cells after it. With a
  // span of 4, a node one cell before it (rel = -1) starts at position 1, and a node at rel = 5
  // ends before position 3; both limits then fall exactly on the second cell outside.
  int d, off[3];
  node->depthAndOffset(d, off);
  const int span = 1 << shift;
  for (int a = 0; a < 3; a++) {
    const int rel = off[a] - (rOff[a] << shift);
    start[a] = rel < 0 ? -rel : 0;
    end[a] = rel < span ? 5 : span - rel + 4;
  }
}

// Every node of the box that a row can take must be listed, or its column
// would name a node outside the system.
void checkListed(const OctNode::Neighbors5& n, const int start[3], const int end[3], const int* entries,
                 int entryCount, const SortedTreeNodes& sNodes) {
  // Works while nodeIndex holds list positions. An unlisted node still has its tree index, which
  // may happen to be below entryCount, so the test also asks whether the list entry at that place
  // is this very node.
  for (int x = start[0]; x < end[0]; x++)
    for (int y = start[1]; y < end[1]; y++)
      for (int z = start[2]; z < end[2]; z++) {
        const OctNode* q = n.neighbors[x][y][z];
        if (!q || q->nodeData.nodeIndex < 0) continue;
        const int i = q->nodeData.nodeIndex;
        if (i >= entryCount || sNodes.treeNodes[entries[i]] != q)
          StopRun("[ERROR] A domain's matrix reaches a node its list leaves out\n");
      }
}

}  // namespace

// Builds the system of the listed nodes only, around one domain cell, in one thread. For the
// length of the call it renumbers nodes of the shared tree, so nothing else may read the indices
// of this depth meanwhile.
int Octree<2, true>::GetRestrictedFixedDepthLaplacian(SparseSymmetricMatrix<float>& matrix, int depth,
                                                      const Integrator& integrator, const int* entries,
                                                      int entryCount, const OctNode* domainNode, float radius,
                                                      const SortedTreeNodes& sNodes, const float* metSolution) {
  (void)radius;
  int rd, rOff[3];
  domainNode->depthAndOffset(rd, rOff);
  // Depths between the domain's cell and the system, so the cell is 1 << shift nodes wide.
  const int shift = depth - rd;
  // The listed nodes are numbered by their list position while the rows are
  // built, so that the columns index the domain's system.
  for (int i = 0; i < entryCount; i++) sNodes.treeNodes[entries[i]]->nodeData.nodeIndex = i;
  // Puts the tree indices back when the method is left, whichever way it returns. Entries are the
  // nodes' tree indices, so the list itself holds what has to be restored.
  struct RestoreIndices {
    const int* entries;
    int count;
    const SortedTreeNodes& sNodes;
    ~RestoreIndices() {
      for (int i = 0; i < count; i++) sNodes.treeNodes[entries[i]]->nodeData.nodeIndex = entries[i];
    }
  } restore{entries, entryCount, sNodes};

  Stencil<double, 5> stencil;
  Stencil<double, 5> stencils[2][2][2];
  SetLaplacianStencil(depth, integrator, stencil);
  SetLaplacianStencils(depth, integrator, stencils);
  matrix.Resize(entryCount);
  // 63 is the most a row can hold in the half-stored form, so the pool is large enough from the
  // start.
  matrix.pool.reserve(size_t(entryCount) * 63);
  OctNode::NeighborKey3 key;
  key.set(depth);
  OctNode::Neighbors5 n5, p5;
  for (int r = 0; r < entryCount; r++) {
    OctNode* node = sNodes.treeNodes[entries[r]];
    if (boundaryType == 0 && !_IsInsetSupported(node)) {
      MatrixEntry<float>* row = matrix.beginRow(r, 1);
      row[0] = MatrixEntry<float>(r, 1.0f);
      matrix.endRow(r, 1);
      continue;
    }
    int start[3], end[3];
    restrictedBounds(node, rOff, shift, start, end);
    key.getNeighbors(node, n5);
    checkListed(n5, start, end, entries, entryCount, sNodes);
    const int size = GetMatrixRowSize(n5, start[0], end[0], start[1], end[1], start[2], end[2], true);
    // The row is opened with the bound and closed with the number actually written.
    MatrixEntry<float>* row = matrix.beginRow(r, size);
    // The column offset is 0 here because the nodes already carry their list positions. The
    // coarser nodes keep their tree indices, so metSolution is still read at the right places
    // below.
    matrix.endRow(r, SetMatrixRow(n5, row, 0, integrator, stencil, start[0], end[0], start[1], end[1], start[2],
                                  end[2], true));
    if (node->parent) key.getNeighbors(node->parent, p5);
    else p5.clear();
    int x, y, z;
    childPosition(node, x, y, z);
    UpdateConstraintsFromCoarser(n5, p5, node, metSolution, integrator, stencils[x][y][z]);
  }
  return 1;
}

namespace {

// A negative index means the node has no normal, and null is returned. The pointer leads into the
// vector and holds only as long as that is neither changed nor released.
const Point3D<float>* normalOf(const OctNode* node, const std::vector<Point3D<float>>& normals) {
  const int idx = node->nodeData.normalIndex;
  return idx >= 0 ? &normals[size_t(idx)] : nullptr;
}

// An exact comparison, meant for normals that add nothing; a tiny normal is still used.
bool isZero(const Point3D<float>& n) { return n[0] == 0 && n[1] == 0 && n[2] == 0; }

}  // namespace

// Handles the normals of one depth in both directions: each node gathers from the normals around
// it at its own depth, and its own normal is scattered into the functions one depth above,
// collected in coarser.
void Octree<2, true>::SetDivergenceConstraints(int d, const Integrator& integrator, float* coarser) {
  Stencil<Point3D<double>, 5> stencil;
  Stencil<Point3D<double>, 5> stencils[2][2][2];
  // The gathering table, with the same middle node as the Laplacian stencil; at depths 0 and 1 it
  // is not read.
  if (d >= 2) {
    const int c = 1 << (d - 1);
    const int off1[3] = {c, c, c};
    for (int x = 0; x < 5; x++)
      for (int y = 0; y < 5; y++)
        for (int z = 0; z < 5; z++) {
          const int off2[3] = {c - 2 + x, c - 2 + y, c - 2 + z};
          stencil.values[x][y][z] = GetDivergence2(integrator, d, off1, off2, false);
        }
  }
  SetDivergenceStencils(d, integrator, stencils, true);
  const int begin = sortedNodes.nodeCount[d], count = sortedNodes.nodeCount[d + 1] - begin;
  // The scatter goes to the parents' depth: one buffer of that depth per
  // part, added into the coarser constraints in part order. The parts are
  // chosen by the number of nodes alone, so that the sums do not depend on
  // the threads.
  const int coarserBegin = d > 0 ? sortedNodes.nodeCount[d - 1] : 0, coarserCount = begin - coarserBegin;
  const int parts = partCount(kMaxScatterParts, count, kRowsPerChunk);
  std::vector<std::vector<float>> scattered(static_cast<size_t>(parts));
  forEachPart(threads, parts, count, [&](int part, int64_t partBegin, int64_t partEnd) {
    std::vector<float>& into = scattered[size_t(part)];
    // Two nodes in different parts can share a coarser neighbour, so each part adds into a buffer
    // of its own and needs no lock.
    into.assign(size_t(coarserCount), 0.f);
    OctNode::NeighborKey3 key;
    key.set(bsplineData.depth);
    OctNode::Neighbors5 n5, p5;
    const OctNode* p5Parent = nullptr;
    for (int64_t i = begin + partBegin; i < begin + partEnd; i++) {
      OctNode* node = sortedNodes.treeNodes[i];
      int nd, off[3];
      node->depthAndOffset(nd, off);
      key.getNeighbors(node, n5);
      // Done for each node, with or without a normal of its own, since the neighbours' normals
      // count here.
      node->nodeData.constraint =
          GatheredDivergence(n5, node, off, integrator, stencil, node->nodeData.constraint);
      const Point3D<float>* nn = normalOf(node, *normals);
      // Scattering needs a normal that is not zero and a parent to scatter to; depth 0 therefore
      // stops here.
      if (node->nodeData.nodeIndex < 0 || !nn || isZero(*nn) || d == 0) continue;
      if (node->parent != p5Parent) {
        key.getNeighbors(node->parent, p5);
        p5Parent = node->parent;
      }
      ScatterDivergence(p5, node, off, *nn, integrator, stencils, into.data(), coarserBegin);
    }
  });
  // Float sums depend on their order. Adding the parts one after another in a fixed order gives
  // the same result for any number of threads.
  for (const std::vector<float>& part : scattered)
    for (int k = 0; k < coarserCount; k++) coarser[coarserBegin + k] += part[size_t(k)];
}

// Starts from the constraint passed in and returns the new sum; the caller writes it back. A
// neighbour without a normal is skipped by its negative index.
float Octree<2, true>::GatheredDivergence(const OctNode::Neighbors5& n5, const OctNode* node, const int off[3],
                                          const Integrator& integrator, const Stencil<Point3D<double>, 5>& stencil,
                                          float constraint) const {
  // Accumulated in a local in the order of adding into the node; the
  // interior loop makes no calls, so its sum stays in a register.
  const int d = node->depth();
  if (matrixInterior(node, boundaryType)) {
    for (int x = 0; x < 5; x++)
      for (int y = 0; y < 5; y++)
        for (int z = 0; z < 5; z++) {
          const OctNode* q = n5.neighbors[x][y][z];
          if (!q || q->nodeData.normalIndex < 0) continue;
          constraint += float(dotN(stencil.values[x][y][z], (*normals)[size_t(q->nodeData.normalIndex)]));
        }
  } else {
    for (int x = 0; x < 5; x++)
      for (int y = 0; y < 5; y++)
        for (int z = 0; z < 5; z++) {
          const OctNode* q = n5.neighbors[x][y][z];
          if (!q || q->nodeData.normalIndex < 0) continue;
          int qd, qOff[3];
          // Near the border the integral depends on the place itself and not just on the
          // difference, so the neighbour's true offsets are needed.
          q->depthAndOffset(qd, qOff);
          constraint +=
              float(GetDivergence2(integrator, d, off, qOff, false, (*normals)[size_t(q->nodeData.normalIndex)]));
        }
  }
  return constraint;
}

// Adds the divergence of one normal to the functions of the parent's depth that overlap it. p5 has
// to be the neighbourhood of this node's parent, and into must have a slot for each node of that
// depth, counted from firstIndex.
void Octree<2, true>::ScatterDivergence(const OctNode::Neighbors5& p5, const OctNode* node, const int off[3],
                                        const Point3D<float>& normal, const Integrator& integrator,
                                        const Stencil<Point3D<double>, 5> stencils[2][2][2], float* into,
                                        int firstIndex) const {
  const int d = node->depth();
  int xs = 0, xe = 5, ys = 0, ye = 5, zs = 0, ze = 5;
  UpdateCoarserSupportBounds(node, xs, xe, ys, ye, zs, ze);
  const bool cInterior = coarseInterior(node, boundaryType);
  int cx, cy, cz;
  childPosition(node, cx, cy, cz);
  for (int x = xs; x < xe; x++)
    for (int y = ys; y < ye; y++)
      for (int z = zs; z < ze; z++) {
        const OctNode* k = p5.neighbors[x][y][z];
        if (!k || k->nodeData.nodeIndex == -1) continue;
        float v;
        // The wider margin applies because the box lies around the parent, and the table is chosen
        // by the node's position within it.
        if (cInterior) {
          v = float(dotN(stencils[cx][cy][cz].values[x][y][z], normal));
        } else {
          int kd, kOff[3];
          k->depthAndOffset(kd, kOff);
          v = float(dotN(GetDivergence1(integrator, d, off, kOff, true), normal));
        }
        into[k->nodeData.nodeIndex - firstIndex] += v;
      }
}

// The opposite direction to the scatter: adds to each node of depth d the divergence of the
// coarser normals. It reads the parents' depth only, so coefficients must already hold there what
// still coarser depths contribute.
void Octree<2, true>::AddCoarserNormalDivergence(int d, const Integrator& integrator,
                                                 const std::vector<Point3D<float>>& coefficients) {
  Stencil<Point3D<double>, 5> stencils[2][2][2];
  SetDivergenceStencils(d, integrator, stencils, false);
  const int D = sortedNodes.maxDepth - 1;
  const int begin = sortedNodes.nodeCount[d], count = sortedNodes.nodeCount[d + 1] - begin;
  forEachChunk(threads, count, kRowsPerChunk, [&](int64_t, int64_t chunkBegin, int64_t chunkEnd) {
    OctNode::NeighborKey3 key;
    key.set(D);
    OctNode::Neighbors5 p5;
    // Siblings follow each other, so the parent's neighbourhood is built anew only when the parent
    // changes.
    const OctNode* p5Parent = nullptr;
    for (int64_t i = begin + chunkBegin; i < begin + chunkEnd; i++) {
      OctNode* node = sortedNodes.treeNodes[i];
      // The root has nothing coarser above it.
      if (!node->parent) continue;
      int nd, off[3];
      node->depthAndOffset(nd, off);
      int xs = 0, xe = 5, ys = 0, ye = 5, zs = 0, ze = 5;
      UpdateCoarserSupportBounds(node, xs, xe, ys, ye, zs, ze);
      if (node->parent != p5Parent) {
        key.getNeighbors(node->parent, p5);
        p5Parent = node->parent;
      }
      const bool cInterior = coarseInterior(node, boundaryType);
      int cx, cy, cz;
      childPosition(node, cx, cy, cz);
      float s = 0;
      if (cInterior) {
        const Stencil<Point3D<double>, 5>& st = stencils[cx][cy][cz];
        for (int x = xs; x < xe; x++)
          for (int y = ys; y < ye; y++)
            for (int z = zs; z < ze; z++) {
              const OctNode* k = p5.neighbors[x][y][z];
              if (!k || k->nodeData.nodeIndex == -1) continue;
              s += float(dotN(st.values[x][y][z], coefficients[size_t(k->nodeData.nodeIndex)]));
            }
      } else {
        for (int x = xs; x < xe; x++)
          for (int y = ys; y < ye; y++)
            for (int z = zs; z < ze; z++) {
              const OctNode* k = p5.neighbors[x][y][z];
              if (!k || k->nodeData.nodeIndex == -1) continue;
              int kd, kOff[3];
              k->depthAndOffset(kd, kOff);
              s += float(GetDivergence2(integrator, d, off, kOff, true, coefficients[size_t(k->nodeData.nodeIndex)]));
            }
      }
      // Each node belongs to one chunk and only its own constraint is written, so the threads do
      // not meet.
      node->nodeData.constraint += s;
    }
  });
}

// Builds the right-hand side from the normals: same-depth terms, finer normals carried to coarser
// functions, and coarser normals carried to finer ones. It uses up the normals, so it can run only
// once for each set.
void Octree<2, true>::SetLaplacianConstraints() {
  const int D = sortedNodes.maxDepth - 1;
  // The free-boundary mode begins at depth 2; the other modes begin at the root.
  const int L = boundaryType == 0 ? 2 : 0;
  Integrator integrator;
  bsplineData.setIntegrator(integrator, boundaryType == 0);
  // Nodes above the deepest depth. Only these can receive from finer nodes or pass something down,
  // so the two helper arrays end there.
  const int coarseCount = sortedNodes.nodeCount[D];
  const int allCount = sortedNodes.nodeCount[D + 1];
  // The constraints are added to from here on and must begin at 0.
  for (int i = 0; i < allCount; i++) sortedNodes.treeNodes[i]->nodeData.constraint = 0;

  // Each depth's normals: their divergence in the same depth's functions,
  // and scattered into the coarser depths' right-hand sides.
  std::vector<float> constraints(size_t(coarseCount), 0.f);
  for (int d = D; d >= L; d--) SetDivergenceConstraints(d, integrator, constraints.data());

  // The normals of the coarser depths as coefficients, carried down to each depth.
  std::vector<Point3D<float>> coefficients(static_cast<size_t>(coarseCount));
  // Nodes without an index or a usable normal keep the zero coefficient.
  for (int i = 0; i < coarseCount; i++) {
    const OctNode* node = sortedNodes.treeNodes[i];
    const Point3D<float>* nn = normalOf(node, *normals);
    if (node->nodeData.nodeIndex >= 0 && nn && !isZero(*nn)) coefficients[size_t(i)] = *nn;
  }
  // Goes from fine to coarse, so that each depth has received its finer share before it is passed
  // on itself.
  for (int d = D - 1; d >= L; d--) DownSample(d, sortedNodes, constraints.data());
  // Goes from coarse to fine for the same reason: afterwards the coefficients of a depth also
  // stand for the normals above it, which lets AddCoarserNormalDivergence look just one depth up.
  for (int d = L; d <= D - 1; d++) UpSample(d, sortedNodes, coefficients.data());
  // Added only after the last DownSample, when the sums have reached their final depths.
  for (int i = 0; i < coarseCount; i++) sortedNodes.treeNodes[i]->nodeData.constraint += constraints[size_t(i)];
  // Swapping with an empty vector gives the memory back at once, which clear would not do.
  std::vector<float>().swap(constraints);

  // The coarser normals' divergence in every finer node's function.
  for (int d = 0; d <= D; d++) AddCoarserNormalDivergence(d, integrator, coefficients);
  // Has to wait until the last divergence above is computed, as those integrals go through the
  // integrator.
  bsplineData.clearDotTables(2);

  forEachChunk(threads, allCount, kRowsPerChunk * 16, [&](int64_t, int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; i++) {
      OctNode* node = sortedNodes.treeNodes[i];
      const Point3D<float>* nn = normalOf(node, *normals);
      // The length is noted on the node now, because the normals themselves are released below.
      node->nodeData.normalLength = (node->nodeData.nodeIndex >= 0 && nn) ? float(Length(*nn)) : 0.f;
    }
  });
  MemoryUsage();
  // From here on normalIndex points to nothing and normalOf must not be called; the iso-surface
  // step later stores its cases in that field.
  normals.reset();
}

}  // namespace poisson

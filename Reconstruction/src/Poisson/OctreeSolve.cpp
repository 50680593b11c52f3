// The cascadic multigrid solve: each depth once, coarse to fine, the coarser
// solution carried as the starting guess up to the minimum depth and as a
// fixed part moved to the right-hand side above it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "Reconstruction/src/Poisson/Octree.h"
#include "Reconstruction/src/Poisson/Parallel.h"

namespace poisson {

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The residual line costs a matrix product: only worth it when it is shown.
bool diagnosticsShown() { return Diagnostics().echoStdout || !Diagnostics().outputFile.empty(); }

// The partitions of a system's product and sums: chosen by the system's
// size alone, so that the solution does not depend on the threads; enough
// of them to keep the threads of a usual machine busy, and no shorter than
// is worth a scratch buffer.
constexpr int kMaxPartitions = 24;
constexpr int64_t kMinRowsPerPartition = 1 << 14;

// The conjugate-gradient run of one system: a fixed number of iterations, or
// the cube root of its size (at least minIters) down to the accuracy.
int solveSystem(const SparseSymmetricMatrix<float>& M, const Vector<float>& B, Vector<float>& X, int threads,
                int minIters, double accuracy, int fixedIters, bool addDCTerm) {
  MapReduceVector<float> scratch;
  scratch.resize(partCount(kMaxPartitions, M.rows, kMinRowsPerPartition), M.rows);
  scratch.threads = threads;
  if (fixedIters >= 0) return SparseSymmetricMatrix<float>::Solve(M, B, fixedIters, X, scratch, 1e-10f, 0, addDCTerm);
  const int maxIters = std::max(int(std::pow(double(M.rows), 1.0 / 3.0)), minIters);
  const float eps = float(accuracy / 100000) * float(M.rows);
  return SparseSymmetricMatrix<float>::Solve(M, B, maxIters, X, scratch, eps, 0, addDCTerm);
}

void dumpResidual(const char* format, const SparseSymmetricMatrix<float>& M, const Vector<float>& B,
                  const Vector<float>& X, int iters) {
  double squares = 0;
  for (int r = 0; r < M.rows; r++) {
    const MatrixEntry<float>* e = M.rowBegin(r);
    for (int k = 0; k < M.rowSize(r); k++) squares += double(e[k].Value) * e[k].Value;
  }
  const float before = B.Norm(2);
  const float after = (B - M.Multiply(X)).Norm(2);
  DumpOutput(format, int(M.Entries()), std::sqrt(squares), double(before), double(after), double(after / before),
             iters);
}

// Calls fn on every descendant of node at the given depth.
template <class F>
void forDescendantsAt(OctNode* node, int depth, F&& fn) {
  if (node->depth() == depth) {
    fn(node);
    return;
  }
  if (!node->children) return;
  for (int c = 0; c < 8; c++) forDescendantsAt(&node->children[c], depth, fn);
}

const OctNode* ancestorAt(const OctNode* node, int depth) {
  while (node->depth() > depth) node = node->parent;
  return node;
}

// Walks the nodes of the given depth that the domain's system takes, showing
// each to the visitor: the domain's own descendants, then for every other
// node of its 5x5x5 neighbourhood whose support (width cells of its depth on
// each side of its cell) can reach the domain's cell, its descendants of that
// depth that do reach it.
template <class Visitor>
void visitDomainNodes(OctNode::NeighborKey3& key, OctNode* domain, int depth, int width, int referenceDepth,
                      Visitor& visitor) {
  forDescendantsAt(domain, depth, [&](OctNode* node) {
    if (node->nodeData.nodeIndex != -1) visitor.Function(node, domain);
  });
  OctNode::Neighbors5 n5;
  key.getNeighbors(domain, n5);
  int e[3];
  domain->centerIndex(referenceDepth, e);
  const int h = (1 << (referenceDepth - domain->depth())) >> 1;
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 5; j++)
      for (int k = 0; k < 5; k++) {
        OctNode* q = n5.neighbors[i][j][k];
        if (!q || q == domain) continue;
        int c[3];
        q->centerIndex(referenceDepth, c);
        const int w = ((2 * width - 1) * (1 << (referenceDepth - q->depth()))) >> 1;
        const int dx = e[0] - c[0], dy = e[1] - c[1], dz = e[2] - c[2];
        const int reach = w + h;
        if (std::abs(dx) >= reach || std::abs(dy) >= reach || std::abs(dz) >= reach) continue;
        if (q->depth() == depth) visitor.Function(q, domain);
        else if (q->children)
          OctNode::ProcessFixedDepthNodeAdjacentNodes(-dx, -dy, -dz, domain, h, q, w,
                                                      (1 << (referenceDepth - q->depth())) >> 1, depth - 1, &visitor);
      }
}

}  // namespace

int Octree<2, true>::LaplacianMatrixIteration(int subdivideDepth, bool showResidual, int minIters, double accuracy,
                                              int maxSolveDepth, int fixedIters) {
  Integrator integrator;
  bsplineData.setIntegrator(integrator, boundaryType == 0);
  if (boundaryType == 0) {
    maxSolveDepth++;
    subdivideDepth++;
  }
  tree.nodeData.solution = 0;
  std::vector<float> metSolution(size_t(sortedNodes.nodeCount[sortedNodes.maxDepth]), 0.f);
  int iterations = 0;
  for (int i = boundaryType == 0 ? 2 : 0; i < sortedNodes.maxDepth; i++) {
    DumpOutput("Depth[%d/%d]: %d\n", boundaryType == 0 ? i - 1 : i,
               boundaryType == 0 ? sortedNodes.maxDepth - 2 : sortedNodes.maxDepth - 1,
               sortedNodes.nodeCount[i + 1] - sortedNodes.nodeCount[i]);
    const bool noSolve = i > maxSolveDepth;
    if (subdivideDepth > 0)
      iterations += _SolveFixedDepthMatrix(i, integrator, sortedNodes, metSolution.data(), subdivideDepth,
                                           showResidual, minIters, accuracy, noSolve, fixedIters);
    else
      iterations += _SolveFixedDepthMatrix(i, integrator, sortedNodes, metSolution.data(), showResidual, minIters,
                                           accuracy, noSolve, fixedIters);
  }
  return iterations;
}

int Octree<2, true>::_SolveFixedDepthMatrix(int depth, const Integrator& integrator, const SortedTreeNodes& sNodes,
                                            float* metSolution, bool showResidual, int minIters, double accuracy,
                                            bool noSolve, int fixedIters) {
  const double savedMemory = maxMemoryUsage;
  maxMemoryUsage = 0;
  const int first = sNodes.nodeCount[depth];
  const int count = sNodes.nodeCount[depth + 1] - first;
  Vector<float> X(static_cast<size_t>(count));

  if (depth <= minDepth) {
    UpSampleCoarserSolution(depth, sNodes, X);
  } else {
    UpSample(depth - 1, sNodes, metSolution);
    if (depth > 0)
      for (int i = sNodes.nodeCount[depth - 1]; i < sNodes.nodeCount[depth]; i++)
        metSolution[i] += sNodes.treeNodes[i]->nodeData.solution;
  }

  auto t0 = std::chrono::steady_clock::now();
  if (screening) SetCoarserPointValues(depth, sNodes, metSolution);
  const double evaluateTime = seconds(t0);

  t0 = std::chrono::steady_clock::now();
  SparseSymmetricMatrix<float> M;
  GetFixedDepthLaplacian(M, depth, integrator, sNodes, metSolution);
  Vector<float> B(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    const OctNode* node = sNodes.treeNodes[first + i];
    B[size_t(i)] = (boundaryType == 0 && !_IsInsetSupported(node)) ? 0.f : node->nodeData.constraint;
  }
  const double systemTime = seconds(t0);

  t0 = std::chrono::steady_clock::now();
  int res = 1 << depth;
  if (depth > 3 && boundaryType == 0) res -= 1 << (depth - 2);
  const bool addDCTerm = (int64_t(M.rows) == int64_t(res) * res * res) && !screening && boundaryType != -1;
  const int iters = noSolve ? 0 : solveSystem(M, B, X, threads, minIters, accuracy, fixedIters, addDCTerm);
  const double solveTime = seconds(t0);

  if (showResidual && diagnosticsShown()) dumpResidual("\tResidual: (%d %g) %g -> %g (%f) [%d]\n", M, B, X, iters);
  for (int i = 0; i < count; i++) sNodes.treeNodes[first + i]->nodeData.solution = X[size_t(i)];

  MemoryUsage();
  DumpOutput("\tEvaluated / Got / Solved in: %6.3f / %6.3f / %6.3f\t(%.3f MB)\n", evaluateTime, systemTime, solveTime,
             maxMemoryUsage);
  maxMemoryUsage = std::max(savedMemory, maxMemoryUsage);
  return iters;
}

std::vector<int> Octree<2, true>::DomainNodes(OctNode::NeighborKey3& key, OctNode* domain, int depth) const {
  const int referenceDepth = bsplineData.depth + 1;
  AdjacencyCountFunction counter;
  visitDomainNodes(key, domain, depth, width, referenceDepth, counter);
  AdjacencySetFunction collector;
  collector.adjacencies.reserve(size_t(counter.adjacencyCount));
  visitDomainNodes(key, domain, depth, width, referenceDepth, collector);
  return std::move(collector.adjacencies);
}

int Octree<2, true>::_SolveFixedDepthMatrix(int depth, const Integrator& integrator, const SortedTreeNodes& sNodes,
                                            float* metSolution, int startingDepth, bool showResidual, int minIters,
                                            double accuracy, bool noSolve, int fixedIters) {
  if (startingDepth >= depth)
    return _SolveFixedDepthMatrix(depth, integrator, sNodes, metSolution, showResidual, minIters, accuracy, noSolve,
                                  fixedIters);
  const double savedMemory = maxMemoryUsage;
  const int first = sNodes.nodeCount[depth];
  const int count = sNodes.nodeCount[depth + 1] - first;

  if (depth <= minDepth) {
    // Up to the minimum depth the coarser solution moves down as the
    // starting guess (the coarser rows carry no correction for it), which
    // the domains then start from.
    Vector<float> X;
    UpSampleCoarserSolution(depth, sNodes, X);
    for (int i = 0; i < count; i++) sNodes.treeNodes[first + i]->nodeData.solution = X[size_t(i)];
  } else {
    UpSample(depth - 1, sNodes, metSolution);
    for (int i = sNodes.nodeCount[depth - 1]; i < sNodes.nodeCount[depth]; i++)
      metSolution[i] += sNodes.treeNodes[i]->nodeData.solution;
  }

  auto t0 = std::chrono::steady_clock::now();
  if (screening) SetCoarserPointValues(depth, sNodes, metSolution);
  const double evaluateTime = seconds(t0);

  // The right-hand sides; each node's constraint then collects the coarser
  // corrections its domain's matrix moves there.
  std::vector<float> B(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    OctNode* node = sNodes.treeNodes[first + i];
    B[size_t(i)] = (boundaryType == 0 && !_IsInsetSupported(node)) ? 0.f : node->nodeData.constraint;
    node->nodeData.constraint = 0;
  }

  const int domainDepth = depth - startingDepth + (boundaryType == 0 ? 1 : 0);
  OctNode::NeighborKey3 key;
  key.set(bsplineData.depth);
  double systemTime = 0, solveTime = 0;
  int iterations = 0;
  for (int e = sNodes.nodeCount[domainDepth]; e < sNodes.nodeCount[domainDepth + 1]; e++) {
    OctNode* domain = sNodes.treeNodes[e];
    const std::vector<int> entries = DomainNodes(key, domain, depth);
    if (entries.empty()) continue;
    const int n = int(entries.size());
    Vector<float> b(static_cast<size_t>(n)), x(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) {
      b[size_t(k)] = B[size_t(entries[size_t(k)] - first)];
      x[size_t(k)] = sNodes.treeNodes[entries[size_t(k)]]->nodeData.solution;
    }
    t0 = std::chrono::steady_clock::now();
    SparseSymmetricMatrix<float> M;
    GetRestrictedFixedDepthLaplacian(M, depth, integrator, entries.data(), n, domain, 0.f, sNodes, metSolution);
    for (int k = 0; k < n; k++) {
      float& constraint = sNodes.treeNodes[entries[size_t(k)]]->nodeData.constraint;
      b[size_t(k)] += constraint;
      constraint = 0;
    }
    systemTime += seconds(t0);

    t0 = std::chrono::steady_clock::now();
    const int iters = noSolve ? 0 : solveSystem(M, b, x, threads, minIters, accuracy, fixedIters, false);
    solveTime += seconds(t0);
    iterations += iters;
    if (showResidual && diagnosticsShown()) dumpResidual("\t\tResidual: (%d %g) %g -> %g (%f) [%d]\n", M, b, x, iters);
    // A node keeps the value of the last domain that covers it, its own:
    // the nodes of domains already solved keep theirs.
    for (int k = 0; k < n; k++) {
      OctNode* node = sNodes.treeNodes[entries[size_t(k)]];
      if (ancestorAt(node, domainDepth)->nodeData.nodeIndex >= domain->nodeData.nodeIndex)
        node->nodeData.solution = x[size_t(k)];
    }
  }

  MemoryUsage();
  DumpOutput("\tEvaluated / Got / Solved in: %6.3f / %6.3f / %6.3f\t(%.3f MB)\n", evaluateTime, systemTime, solveTime,
             maxMemoryUsage);
  maxMemoryUsage = std::max(savedMemory, maxMemoryUsage);
  return iterations;
}

}  // namespace poisson

// The cascadic multigrid solve: each depth once, coarse to fine, the coarser
// solution carried as the starting guess up to the minimum depth and as a
// fixed part moved to the right-hand side above it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "Reconstruction/src/Poisson/Octree.h"

namespace poisson {

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The residual line costs a matrix product: only worth it when it is shown.
bool diagnosticsShown() { return Diagnostics().echoStdout || !Diagnostics().outputFile.empty(); }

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
                                            float* metSolution, int startingDepth, bool showResidual, int minIters,
                                            double accuracy, bool noSolve, int fixedIters) {
  // Domain-by-domain solving is only needed below the starting depth, which
  // the solver never reaches (its subdivision depth is the tree depth).
  (void)startingDepth;
  return _SolveFixedDepthMatrix(depth, integrator, sNodes, metSolution, showResidual, minIters, accuracy, noSolve,
                                fixedIters);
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
  MapReduceVector<float> scratch;
  scratch.resize(threads, M.rows);
  const bool addDCTerm = (int64_t(M.rows) == int64_t(res) * res * res) && !screening && boundaryType != -1;
  int iters = 0;
  if (!noSolve) {
    if (fixedIters >= 0) {
      iters = SparseSymmetricMatrix<float>::Solve(M, B, fixedIters, X, scratch, 1e-10f, 0, addDCTerm);
    } else {
      const int maxIters = std::max(int(std::pow(double(M.rows), 1.0 / 3.0)), minIters);
      const float eps = float(accuracy / 100000) * float(M.rows);
      iters = SparseSymmetricMatrix<float>::Solve(M, B, maxIters, X, scratch, eps, 0, addDCTerm);
    }
  }
  const double solveTime = seconds(t0);

  if (showResidual && diagnosticsShown()) {
    double squares = 0;
    for (int r = 0; r < M.rows; r++) {
      const MatrixEntry<float>* e = M.rowBegin(r);
      for (int k = 0; k < M.rowSize(r); k++) squares += double(e[k].Value) * e[k].Value;
    }
    const float before = B.Norm(2);
    const float after = (B - M.Multiply(X)).Norm(2);
    DumpOutput("\tResidual: (%d %g) %g -> %g (%f) [%d]\n", int(M.Entries()), std::sqrt(squares), double(before),
               double(after), double(after / before), iters);
  }
  for (int i = 0; i < count; i++) sNodes.treeNodes[first + i]->nodeData.solution = X[size_t(i)];

  MemoryUsage();
  DumpOutput("\tEvaluated / Got / Solved in: %6.3f / %6.3f / %6.3f\t(%.3f MB)\n", evaluateTime, systemTime, solveTime,
             maxMemoryUsage);
  maxMemoryUsage = std::max(savedMemory, maxMemoryUsage);
  return iters;
}

}  // namespace poisson

// Our small stand-in for the g2o graph-optimisation library (g2o itself is
// not available on the build machines). It provides what the engine's
// keyframe pose graph uses, with g2o's class and call names:
//
//   SparseOptimizer                 graph + optimisation driver (this header)
//   BaseVertex, BaseBinaryEdge      templates for vertex and edge types
//   OptimizationAlgorithmLevenberg  Levenberg-Marquardt
//   BlockSolver<BlockSolverTraits<P, L>> (BlockSolver_7_3, ...)
//                                   normal equations over P x P blocks
//   LinearSolverCSparse             sparse Cholesky with CSparse
//   RobustKernelHuber               Huber robust kernel
//   Factory, RegisterTypeProxy      element types by name
//
// Optimisation: initializeOptimization(level) selects the active edges (those
// of that level) and the vertices they use; each non-fixed active vertex gets
// a block of the linear system in the order of vertex ids, fixed vertices
// stay out of it. optimize(n) runs up to n iterations of the algorithm and
// returns the number of iterations that changed the estimates; it stops
// early when the algorithm reports convergence or failure. There is no Schur
// complement: every free vertex is a pose block of the system.
//
// Thread safety: none; callers serialise access to a graph.
#pragma once

#include "g2o/core/optimizable_graph.h"

namespace g2o {

class OptimizationAlgorithm;

class SparseOptimizer : public OptimizableGraph {
 public:
  SparseOptimizer();
  ~SparseOptimizer() override;

  // Takes ownership of the algorithm (destroying the previous one) and
  // attaches it to this optimiser.
  void setAlgorithm(OptimizationAlgorithm* algorithm);
  OptimizationAlgorithm* algorithm() const { return algorithm_; }

  // Verbose: one console line per iteration.
  void setVerbose(bool verbose) { verbose_ = verbose; }
  bool verbose() const { return verbose_; }

  // Selects the active edges (level `level`) and vertices and lays out the
  // blocks. Must be called again after the graph or a fixed flag changed.
  bool initializeOptimization(int level = 0);

  // Runs up to `iterations` iterations; returns how many changed the
  // estimates (0 without an algorithm, before initializeOptimization, or
  // when no active edge or no free vertex exists). Afterwards the active
  // edges' errors belong to the final estimates.
  int optimize(int iterations, bool online = false);

  // Recomputes the error of every active edge.
  void computeActiveErrors();
  // Sum of chi2() over the active edges (no kernel applied).
  double activeChi2() const;
  // Sum over the active edges of rho(chi2) with their kernels (chi2 without).
  double activeRobustChi2() const;

  // Active vertices ordered by id, and active edges in the order added.
  const VertexContainer& activeVertices() const { return activeVertices_; }
  const EdgeContainer& activeEdges() const { return activeEdges_; }
  // Number of non-fixed active vertices (blocks of the linear system) and the
  // total size of their increments.
  int freeVertexCount() const { return freeVertexCount_; }
  int freeDimension() const { return freeDimension_; }

  // Applies the increment x (freeDimension() entries, each free vertex at
  // its colInHessian()) to the free active vertices.
  void update(const double* x);
  // Backup stack of every free active vertex.
  void push();
  void pop();
  void discardTop();

  bool removeVertex(Vertex* v) override;
  bool removeEdge(Edge* e) override;
  void clear() override;

 private:
  void forgetActiveSet();

  OptimizationAlgorithm* algorithm_ = nullptr;
  bool verbose_ = false;
  bool initialized_ = false;
  VertexContainer activeVertices_;
  EdgeContainer activeEdges_;
  int freeVertexCount_ = 0;
  int freeDimension_ = 0;
};

}  // namespace g2o

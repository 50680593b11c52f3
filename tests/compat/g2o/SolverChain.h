// The solver chain of the engine's pose graph, installed into a graph:
// Levenberg-Marquardt over a 7x3 block solver over CSparse Cholesky.
#pragma once

#include <memory>
#include <utility>

#include <g2o/core/block_solver.h>
#include <g2o/core/optimization_algorithm_levenberg.h>
#include <g2o/core/sparse_optimizer.h>
#include <g2o/solvers/linear_solver_csparse.h>

namespace g2otest {

using PoseLinearSolver = g2o::LinearSolverCSparse<g2o::BlockSolver_7_3::PoseMatrixType>;

// Returns the algorithm, which the graph owns.
inline g2o::OptimizationAlgorithmLevenberg* installLevenberg(g2o::SparseOptimizer& graph, bool blockOrdering = true) {
  auto linear = std::make_unique<PoseLinearSolver>();
  linear->setBlockOrdering(blockOrdering);
  auto* algorithm = new g2o::OptimizationAlgorithmLevenberg(std::make_unique<g2o::BlockSolver_7_3>(std::move(linear)));
  graph.setAlgorithm(algorithm);
  return algorithm;
}

}  // namespace g2otest

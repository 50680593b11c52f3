// Interface of the solvers of A x = b for the symmetric block matrices of the
// normal equations. Part of our small stand-in for the g2o
// graph-optimisation library.
#pragma once

#include "g2o/core/sparse_block_matrix.h"

namespace g2o {

template <class MatrixType>
class LinearSolver {
 public:
  LinearSolver() = default;
  LinearSolver(const LinearSolver&) = delete;
  LinearSolver& operator=(const LinearSolver&) = delete;
  virtual ~LinearSolver() = default;

  // Solves A x = b (A.rows() entries each; x and b may not overlap). False
  // when A is not positive definite or the solution is not finite; x is then
  // unspecified.
  virtual bool solve(const SparseBlockMatrix<MatrixType>& A, double* x, const double* b) = 0;

  // With the switch on, a failed solve prints a diagnostic line.
  void setWriteDebug(bool writeDebug) { writeDebug_ = writeDebug; }
  bool writeDebug() const { return writeDebug_; }

 private:
  bool writeDebug_ = false;
};

}  // namespace g2o

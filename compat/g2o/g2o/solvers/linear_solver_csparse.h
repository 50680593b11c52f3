// Linear solver for the normal equations by sparse Cholesky factorisation
// with CSparse (SuiteSparse). The fill-reducing ordering is a minimum degree
// ordering, computed either on the block pattern and expanded to the scalars
// of each block (block ordering, the faster analysis for block matrices) or
// by CSparse on the scalar matrix. A matrix that is not positive definite is
// reported by a false result (and a diagnostic line with writeDebug on); the
// Levenberg-Marquardt algorithm then retries with more damping.
// Part of our small stand-in for the g2o graph-optimisation library.
#pragma once

#include <vector>

#include "g2o/core/linear_solver.h"
#include "g2o/solvers/csparse_cholesky.h"

namespace g2o {

namespace detail {
// Prints the diagnostic of a failed factorisation of an n x n matrix.
void reportFailedCholesky(int n);
}  // namespace detail

template <class MatrixType>
class LinearSolverCSparse : public LinearSolver<MatrixType> {
 public:
  static constexpr int BlockDim = SparseBlockMatrix<MatrixType>::BlockDim;

  LinearSolverCSparse() = default;

  // On by default.
  void setBlockOrdering(bool blockOrdering) { blockOrdering_ = blockOrdering; }
  bool blockOrdering() const { return blockOrdering_; }

  bool solve(const SparseBlockMatrix<MatrixType>& A, double* x, const double* b) override {
    if (A.rows() == 0) return true;
    fillScalarMatrix(A);
    if (blockOrdering_) {
      updateBlockOrder(A);
    } else {
      order_.clear();
    }
    if (cholesky_.solve(scalar_, order_, b, x)) return true;
    if (this->writeDebug()) detail::reportFailedCholesky(A.rows());
    return false;
  }

  // Number of symbolic analyses so far; stays put while the pattern does.
  int analysisCount() const { return cholesky_.analysisCount(); }

 private:
  // The upper triangle of A as scalar compressed columns.
  void fillScalarMatrix(const SparseBlockMatrix<MatrixType>& A) {
    const int n = A.rows();
    scalar_.n = n;
    scalar_.colPtr.assign(static_cast<std::size_t>(n) + 1, 0);
    scalar_.rowIdx.clear();
    scalar_.values.clear();
    for (int c = 0; c < A.blockCount(); ++c) {
      for (int j = 0; j < BlockDim; ++j) {
        for (const auto& entry : A.column(c)) {
          const int lastRow = entry.first == c ? j : BlockDim - 1;
          for (int i = 0; i <= lastRow; ++i) {
            scalar_.rowIdx.push_back(entry.first * BlockDim + i);
            scalar_.values.push_back(entry.second(i, j));
          }
        }
        scalar_.colPtr[static_cast<std::size_t>(c * BlockDim + j) + 1] = static_cast<int>(scalar_.rowIdx.size());
      }
    }
  }

  // Minimum degree ordering of the blocks, recomputed only when the block
  // pattern changed.
  void updateBlockOrder(const SparseBlockMatrix<MatrixType>& A) {
    detail::UpperCsc pattern;
    pattern.n = A.blockCount();
    pattern.colPtr.assign(static_cast<std::size_t>(pattern.n) + 1, 0);
    for (int c = 0; c < pattern.n; ++c) {
      for (const auto& entry : A.column(c)) pattern.rowIdx.push_back(entry.first);
      pattern.colPtr[static_cast<std::size_t>(c) + 1] = static_cast<int>(pattern.rowIdx.size());
    }
    if (!order_.empty() && pattern.colPtr == blockPattern_.colPtr && pattern.rowIdx == blockPattern_.rowIdx) {
      return;
    }
    const std::vector<int> blockOrder = detail::minimumDegreeOrdering(pattern);
    order_.resize(static_cast<std::size_t>(A.rows()));
    for (std::size_t k = 0; k < blockOrder.size(); ++k) {
      for (int d = 0; d < BlockDim; ++d) {
        order_[k * BlockDim + static_cast<std::size_t>(d)] = blockOrder[k] * BlockDim + d;
      }
    }
    blockPattern_ = std::move(pattern);
  }

  bool blockOrdering_ = true;
  detail::UpperCsc scalar_;
  detail::UpperCsc blockPattern_;
  std::vector<int> order_;
  detail::CSparseCholesky cholesky_;
};

}  // namespace g2o

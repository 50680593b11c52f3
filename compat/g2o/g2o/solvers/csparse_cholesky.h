// Sparse Cholesky factorisation A = L L^T of a symmetric positive definite
// matrix with CSparse (SuiteSparse), with a fill-reducing ordering.
// The symbolic analysis is kept and reused while the sparsity pattern and the
// ordering stay the same, as they do across the iterations of one
// optimisation. Used by LinearSolverCSparse; CSparse's own header stays
// inside the source file.
#pragma once

#include <memory>
#include <vector>

namespace g2o {
namespace detail {

// Upper triangle (row <= column) of a symmetric n x n matrix in compressed
// columns, rows sorted within each column.
struct UpperCsc {
  int n = 0;
  std::vector<int> colPtr;  // n + 1 entries
  std::vector<int> rowIdx;
  std::vector<double> values;
};

// Approximate minimum degree ordering of the symmetric pattern given by its
// upper triangle: order[k] is the index placed at position k.
std::vector<int> minimumDegreeOrdering(const UpperCsc& pattern);

class CSparseCholesky {
 public:
  CSparseCholesky();
  ~CSparseCholesky();
  CSparseCholesky(const CSparseCholesky&) = delete;
  CSparseCholesky& operator=(const CSparseCholesky&) = delete;

  // Solves A x = b. `order` is the fill-reducing ordering to use
  // (order[k] = index placed at position k); an empty one lets CSparse order
  // the scalar matrix by minimum degree. False when A is not positive
  // definite or the result is not finite.
  bool solve(const UpperCsc& A, const std::vector<int>& order, const double* b, double* x);

  // Number of symbolic analyses done so far (a changed pattern or ordering
  // triggers one).
  int analysisCount() const { return analysisCount_; }

 private:
  struct Symbolic;
  std::unique_ptr<Symbolic> symbolic_;
  int analysisCount_ = 0;
};

}  // namespace detail
}  // namespace g2o

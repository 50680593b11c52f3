#include "g2o/solvers/csparse_cholesky.h"

#include <cmath>
#include <numeric>

#include <cs.h>

namespace g2o {
namespace detail {

namespace {

// A CSparse header over our arrays (CSparse only reads them here).
cs_di viewOf(const UpperCsc& A) {
  cs_di m;
  m.nzmax = static_cast<int>(A.rowIdx.size());
  m.m = A.n;
  m.n = A.n;
  m.p = const_cast<int*>(A.colPtr.data());
  m.i = const_cast<int*>(A.rowIdx.data());
  m.x = A.values.empty() ? nullptr : const_cast<double*>(A.values.data());
  m.nz = -1;
  return m;
}

}  // namespace

std::vector<int> minimumDegreeOrdering(const UpperCsc& pattern) {
  std::vector<int> order(static_cast<std::size_t>(pattern.n));
  std::iota(order.begin(), order.end(), 0);
  if (pattern.n == 0) return order;
  cs_di a = viewOf(pattern);
  a.x = nullptr;
  int* p = cs_di_amd(1, &a);  // order 1: minimum degree on A + A^T
  if (p != nullptr) {
    order.assign(p, p + pattern.n);
    cs_di_free(p);
  }
  return order;
}

// The analysis of one pattern and ordering. With an ordering of our own the
// matrix is permuted before CSparse sees it (pinv holds the inverse
// ordering, S->pinv is then null); otherwise CSparse permutes internally
// with S->pinv.
struct CSparseCholesky::Symbolic {
  std::vector<int> colPtr;
  std::vector<int> rowIdx;
  std::vector<int> order;
  std::vector<int> pinv;
  cs_dis* S = nullptr;

  Symbolic() = default;
  Symbolic(const Symbolic&) = delete;
  Symbolic& operator=(const Symbolic&) = delete;
  ~Symbolic() {
    if (S != nullptr) cs_di_sfree(S);
  }

  // Index permutation for the solve: ours, CSparse's or none (null).
  const int* permutation() const { return pinv.empty() ? S->pinv : pinv.data(); }
};

CSparseCholesky::CSparseCholesky() = default;
CSparseCholesky::~CSparseCholesky() = default;

bool CSparseCholesky::solve(const UpperCsc& A, const std::vector<int>& order, const double* b, double* x) {
  const int n = A.n;
  if (n == 0) return true;
  cs_di a = viewOf(A);

  const bool sameAnalysis = symbolic_ && symbolic_->colPtr == A.colPtr && symbolic_->rowIdx == A.rowIdx &&
                            symbolic_->order == order;
  if (!sameAnalysis) {
    auto s = std::make_unique<Symbolic>();
    s->colPtr = A.colPtr;
    s->rowIdx = A.rowIdx;
    s->order = order;
    if (!order.empty()) {
      s->pinv.resize(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) s->pinv[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = k;
      cs_di* permuted = cs_di_symperm(&a, s->pinv.data(), 0);
      if (permuted == nullptr) return false;
      s->S = cs_di_schol(0, permuted);
      cs_di_spfree(permuted);
    } else {
      s->S = cs_di_schol(1, &a);
    }
    symbolic_.reset();
    if (s->S == nullptr) return false;
    symbolic_ = std::move(s);
    ++analysisCount_;
  }

  cs_di* permuted = nullptr;
  if (!symbolic_->pinv.empty()) {
    permuted = cs_di_symperm(&a, symbolic_->pinv.data(), 1);
    if (permuted == nullptr) return false;
  }
  // Null when a pivot is not positive: the matrix is not positive definite.
  cs_din* numeric = cs_di_chol(permuted != nullptr ? permuted : &a, symbolic_->S);
  if (permuted != nullptr) cs_di_spfree(permuted);
  if (numeric == nullptr) return false;

  // x = P^T L^-T L^-1 P b.
  std::vector<double> y(static_cast<std::size_t>(n));
  const int* p = symbolic_->permutation();
  cs_di_ipvec(p, b, y.data(), n);
  cs_di_lsolve(numeric->L, y.data());
  cs_di_ltsolve(numeric->L, y.data());
  cs_di_pvec(p, y.data(), x, n);
  cs_di_nfree(numeric);

  for (int k = 0; k < n; ++k) {
    if (!std::isfinite(x[k])) return false;
  }
  return true;
}

}  // namespace detail
}  // namespace g2o

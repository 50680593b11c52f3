/*
 * Builds half-stored symmetric matrices and solves linear systems with them by conjugate
 * gradients. Rows enter the shared pool either one after another through beginRow and endRow, or
 * all at once through reserveRows and packRows; Resize must come before both. Solve then repeats
 * the partitioned Multiply and updates its vectors with partSum and forEachIndex. Work is split by
 * the number of scratch buffers and partial sums are added in a fixed order, so rounding depends
 * on that number and not on the thread count.
 */
#include "Reconstruction/src/Poisson/SparseMatrix.h"

#include <algorithm>
#include <cmath>

#include "Reconstruction/src/Poisson/Parallel.h"
#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

namespace {

// Entries one thread adds or updates at a time where every entry is its own.
constexpr int64_t kReduceChunk = 1 << 15;

}  // namespace

template <class T>
T Vector<T>::Norm(int Ln) const {
  // For Ln = 2, entries 3 and 4 give 9 + 16 = 25 and a result of 5.
  T n = 0;
  for (const T& v : values) n += T(std::pow(v, T(Ln)));
  return T(std::pow(n, T(1.0 / Ln)));
}

template <class T>
void SparseSymmetricMatrix<T>::Resize(int n) {
  rows = n;
  rowSizes.assign(size_t(std::max(n, 0)), 0);
  // One more entry than rows: the last one marks the end of the pool.
  rowStart.assign(size_t(std::max(n, 0)) + 1, 0);
  pool.clear();
  pool.shrink_to_fit();
}

template <class T>
MatrixEntry<T>* SparseSymmetricMatrix<T>::beginRow(int row, int capacity) {
  // The returned pointer is good only until the pool is resized again, which the next beginRow
  // does.
  rowStart[row] = int64_t(pool.size());
  pool.resize(pool.size() + size_t(capacity));
  return pool.data() + rowStart[row];
}

template <class T>
void SparseSymmetricMatrix<T>::endRow(int row, int length) {
  // length must not exceed the reserved capacity. A row starting at 10 with capacity 8 and 3
  // written entries cuts the pool to 13, where the next row begins.
  rowSizes[row] = length;
  pool.resize(size_t(rowStart[row] + length));
  rowStart[row + 1] = int64_t(pool.size());
}

template <class T>
void SparseSymmetricMatrix<T>::reserveRows(const std::vector<int>& capacities) {
  // Running sums from rowStart[0], which Resize set to 0: capacities 4, 2, 3 give starts 0, 4, 6
  // and a pool of 9.
  for (int r = 0; r < rows; r++) rowStart[size_t(r) + 1] = rowStart[size_t(r)] + capacities[size_t(r)];
  pool.resize(size_t(rowStart[size_t(rows)]));
}

template <class T>
void SparseSymmetricMatrix<T>::packRows(const std::vector<int>& lengths) {
  // Continuing with starts 0, 4, 6 and written lengths 2, 2, 1, the rows move to 0, 2, 4 and the
  // pool shrinks to 5. Each length must stay within its row's reserved capacity.
  int64_t end = 0;
  for (int r = 0; r < rows; r++) {
    const int64_t from = rowStart[size_t(r)];
    const int n = lengths[size_t(r)];
    // Rows only move towards the front, so a forward copy is safe.
    if (from != end) std::copy(pool.begin() + from, pool.begin() + from + n, pool.begin() + end);
    rowStart[size_t(r)] = end;
    rowSizes[size_t(r)] = n;
    end += n;
  }
  rowStart[size_t(rows)] = end;
  pool.resize(size_t(end));
}

template <class T>
int64_t SparseSymmetricMatrix<T>::Entries() const {
  int64_t n = 0;
  for (int s : rowSizes) n += s;
  return n;
}

template <class T>
Vector<T> SparseSymmetricMatrix<T>::Multiply(const Vector<T>& in) const {
  Vector<T> out(static_cast<size_t>(rows));
  for (int i = 0; i < rows; i++) {
    const MatrixEntry<T>* e = rowBegin(i);
    for (int k = 0; k < rowSizes[i]; k++) {
      // For a diagonal entry both updates hit out[i]: a diagonal of 4 is stored as 2 and
      // contributes 2x + 2x = 4x.
      out[i] += e[k].Value * in[e[k].N];
      out[e[k].N] += e[k].Value * in[i];
    }
  }
  return out;
}

template <class T>
void SparseSymmetricMatrix<T>::Multiply(const Vector<T>& in, Vector<T>& out, MapReduceVector<T>& scratch,
                                        bool addDCTerm) const {
  const int P = int(scratch.buffers.size());
  const size_t dim = in.Dimensions();
  T dc = 0;
  if (addDCTerm) {
    for (int i = 0; i < rows; i++) dc += in[size_t(i)];
    dc /= T(dim);
  }
  forEachPart(scratch.threads, P, rows, [&](int t, int64_t first, int64_t last) {
    // A row also updates the entries of its columns, which can belong to another part's rows, so
    // each part writes only to its own buffer. The buffers must already hold dim entries; Solve
    // sizes them.
    T* buffer = scratch.buffers[size_t(t)].data();
    for (size_t i = 0; i < dim; i++) buffer[i] = 0;
    for (int64_t i = first; i < last; i++) {
      const MatrixEntry<T>* e = rowBegin(int(i));
      const int n = rowSizes[size_t(i)];
      const T xi = in[size_t(i)];
      // The branches add the same terms in a different order, so merging them could change the
      // last bits of the result.
      if (!addDCTerm) {
        T s = 0;
        for (int k = 0; k < n; k++) {
          s += e[k].Value * in[e[k].N];
          buffer[e[k].N] += e[k].Value * xi;
        }
        buffer[i] += s;
      } else {
        for (int k = 0; k < n; k++) {
          buffer[i] += e[k].Value * in[e[k].N];
          buffer[e[k].N] += e[k].Value * xi;
        }
      }
    }
  });
  forEachChunk(scratch.threads, int64_t(out.Dimensions()), kReduceChunk, [&](int64_t, int64_t first, int64_t last) {
    for (int64_t i = first; i < last; i++) {
      T v = addDCTerm ? dc : T(0);
      for (int t = 0; t < P; t++) v += scratch.buffers[size_t(t)][size_t(i)];
      out[size_t(i)] = v;
    }
  });
}

namespace {

// The sum over i of f(i) in double, one partial per part, added in part order.
template <class F>
double partSum(int threads, int parts, size_t n, F&& f) {
  // f runs once per index and may also update vectors there, as Solve relies on; it must not touch
  // other indices.
  std::vector<double> partials(size_t(parts), 0.0);
  forEachPart(threads, parts, int64_t(n), [&](int p, int64_t first, int64_t last) {
    double s = 0;
    for (int64_t i = first; i < last; i++) s += f(size_t(i));
    partials[size_t(p)] = s;
  });
  double total = 0;
  for (double s : partials) total += s;
  return total;
}

template <class F>
void forEachIndex(int threads, size_t n, F&& f) {
  forEachChunk(threads, int64_t(n), kReduceChunk, [&](int64_t, int64_t first, int64_t last) {
    for (int64_t i = first; i < last; i++) f(size_t(i));
  });
}

}  // namespace

template <class T>
int SparseSymmetricMatrix<T>::Solve(const SparseSymmetricMatrix& M, const Vector<T>& b, int iters, Vector<T>& x,
                                    MapReduceVector<T>& scratch, T eps, int reset, bool addDCTerm) {
  const size_t n = b.Dimensions();
  // A nonzero reset starts from x = 0; otherwise x must already hold n entries.
  if (reset) x.Resize(n);
  scratch.resize(std::max<int>(1, int(scratch.buffers.size())), int(n));
  const int parts = int(scratch.buffers.size());
  const int threads = scratch.threads;
  const T eps2 = eps * eps;
  Vector<T> r(n), d(n), q(n);
  M.Multiply(x, r, scratch, addDCTerm);
  double delta = partSum(threads, parts, n, [&](size_t i) {
    r[i] = b[i] - r[i];
    d[i] = r[i];
    return double(r[i]) * double(r[i]);
  });
  const double delta0 = delta;
  // This test is absolute, unlike the relative one in the loop. An x that already solves the
  // system is returned unchanged.
  if (eps2 > delta) {
    Warn("[WARNING] Initial residual too low: %g < %f\n", delta, double(eps2));
    return 0;
  }
  int k = 0;
  // With eps = 0.001, a squared residual that starts at 50 has to fall to about 0.00005.
  for (; k < iters && delta > eps2 * delta0; k++) {
    M.Multiply(d, q, scratch, addDCTerm);
    const double dq = partSum(threads, parts, n, [&](size_t i) { return double(d[i]) * double(q[i]); });
    // A zero or non-finite denominator (d in the null space of M, or an
    // overflow) would turn x into NaN: stop with the current solution.
    if (!(std::isfinite(dq)) || dq == 0) break;
    const T alpha = T(delta / dq);
    double deltaNew = 0;
    // Every 50th iteration recomputes r as b - Mx, because the cheap update below gathers rounding
    // error. x has to be advanced before that product.
    if (k % 50 == 49) {
      forEachIndex(threads, n, [&](size_t i) { x[i] += alpha * d[i]; });
      M.Multiply(x, r, scratch, addDCTerm);
      deltaNew = partSum(threads, parts, n, [&](size_t i) {
        r[i] = b[i] - r[i];
        return double(r[i]) * double(r[i]);
      });
    } else {
      deltaNew = partSum(threads, parts, n, [&](size_t i) {
        r[i] -= alpha * q[i];
        x[i] += alpha * d[i];
        return double(r[i]) * double(r[i]);
      });
    }
    // Needs the old delta, which the loop condition keeps above zero, so it comes before the
    // assignment below.
    const T beta = T(deltaNew / delta);
    forEachIndex(threads, n, [&](size_t i) { d[i] = beta * d[i] + r[i]; });
    delta = deltaNew;
  }
  return k;
}

// The template bodies live here, so other sources can link only against the instantiated float
// versions.
template class Vector<float>;
template class SparseSymmetricMatrix<float>;

}  // namespace poisson

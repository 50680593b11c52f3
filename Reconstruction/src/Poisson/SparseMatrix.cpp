#include "Reconstruction/src/Poisson/SparseMatrix.h"

#include <cmath>

#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

template <class T>
T Vector<T>::Norm(int Ln) const {
  T n = 0;
  for (const T& v : values) n += T(std::pow(v, T(Ln)));
  return T(std::pow(n, T(1.0 / Ln)));
}

template <class T>
void SparseSymmetricMatrix<T>::Resize(int n) {
  rows = n;
  rowSizes.assign(size_t(std::max(n, 0)), 0);
  rowStart.assign(size_t(std::max(n, 0)) + 1, 0);
  pool.clear();
  pool.shrink_to_fit();
}

template <class T>
MatrixEntry<T>* SparseSymmetricMatrix<T>::beginRow(int row, int capacity) {
  rowStart[row] = int64_t(pool.size());
  pool.resize(pool.size() + size_t(capacity));
  return pool.data() + rowStart[row];
}

template <class T>
void SparseSymmetricMatrix<T>::endRow(int row, int length) {
  rowSizes[row] = length;
  pool.resize(size_t(rowStart[row] + length));
  rowStart[row + 1] = int64_t(pool.size());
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
  for (int t = 0; t < P; t++) {
    T* buffer = scratch.buffers[t].data();
    for (size_t i = 0; i < dim; i++) buffer[i] = 0;
    const int first = int(int64_t(t) * rows / P), last = int(int64_t(t + 1) * rows / P);
    for (int i = first; i < last; i++) {
      const MatrixEntry<T>* e = rowBegin(i);
      const int n = rowSizes[i];
      const T xi = in[i];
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
        dc += xi;
      }
    }
  }
  if (addDCTerm) dc /= T(dim);
  for (size_t i = 0; i < out.Dimensions(); i++) {
    T v = addDCTerm ? dc : T(0);
    for (int t = 0; t < P; t++) v += scratch.buffers[t][i];
    out[i] = v;
  }
}

template <class T>
int SparseSymmetricMatrix<T>::Solve(const SparseSymmetricMatrix& M, const Vector<T>& b, int iters, Vector<T>& x,
                                    MapReduceVector<T>& scratch, T eps, int reset, bool addDCTerm) {
  const size_t n = b.Dimensions();
  if (reset) x.Resize(n);
  scratch.resize(std::max<int>(1, int(scratch.buffers.size())), int(n));
  const T eps2 = eps * eps;
  Vector<T> r(n), d(n), q(n);
  M.Multiply(x, r, scratch, addDCTerm);
  double delta = 0;
  for (size_t i = 0; i < n; i++) {
    r[i] = b[i] - r[i];
    d[i] = r[i];
    delta += double(r[i]) * double(r[i]);
  }
  const double delta0 = delta;
  if (eps2 > delta) {
    Warn("[WARNING] Initial residual too low: %g < %f\n", delta, double(eps2));
    return 0;
  }
  int k = 0;
  for (; k < iters && delta > eps2 * delta0; k++) {
    M.Multiply(d, q, scratch, addDCTerm);
    double dq = 0;
    for (size_t i = 0; i < n; i++) dq += double(d[i]) * double(q[i]);
    // A zero or non-finite denominator (d in the null space of M, or an
    // overflow) would turn x into NaN: stop with the current solution.
    if (!(std::isfinite(dq)) || dq == 0) break;
    const T alpha = T(delta / dq);
    double deltaNew = 0;
    if (k % 50 == 49) {
      for (size_t i = 0; i < n; i++) x[i] += alpha * d[i];
      M.Multiply(x, r, scratch, addDCTerm);
      for (size_t i = 0; i < n; i++) {
        r[i] = b[i] - r[i];
        deltaNew += double(r[i]) * double(r[i]);
      }
    } else {
      for (size_t i = 0; i < n; i++) {
        r[i] -= alpha * q[i];
        deltaNew += double(r[i]) * double(r[i]);
        x[i] += alpha * d[i];
      }
    }
    const T beta = T(deltaNew / delta);
    for (size_t i = 0; i < n; i++) d[i] = beta * d[i] + r[i];
    delta = deltaNew;
  }
  return k;
}

template class Vector<float>;
template class SparseSymmetricMatrix<float>;

}  // namespace poisson

// Dense vectors, half-stored sparse symmetric matrices and conjugate gradients.
//
// A symmetric matrix A is stored by halves: each off-diagonal pair once, in one
// of its two rows, and the diagonal of row i as A[i][i] / 2; the product adds
// every stored entry to its row and to its column, which restores both halves
// and the full diagonal. All rows of a matrix live in one contiguous pool,
// filled row by row in order (beginRow / endRow).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace poisson {

template <class T>
class Vector {
 public:
  std::vector<T> values;

  Vector() = default;
  explicit Vector(size_t n) { Resize(n); }
  size_t Dimensions() const { return values.size(); }
  // Resizes and clears (also when the size does not change).
  void Resize(size_t n) { values.assign(n, T(0)); }
  T& operator[](size_t i) { return values[i]; }
  const T& operator[](size_t i) const { return values[i]; }
  T* data() { return values.data(); }
  const T* data() const { return values.data(); }
  Vector operator-(const Vector& v) const {
    Vector out(values.size());
    for (size_t i = 0; i < values.size(); i++) out[i] = values[i] - v[i];
    return out;
  }
  // (sum of this[i]^Ln)^(1/Ln) in single precision.
  T Norm(int Ln) const;
};

template <class T>
struct MatrixEntry {
  int N = 0;  // column
  T Value = 0;
  MatrixEntry() = default;
  MatrixEntry(int n, T v) : N(n), Value(v) {}
};

// One scratch buffer per partition of the product, and the threads the
// partitions run on (0: one per hardware thread).
template <class T>
class MapReduceVector {
 public:
  int threads = 1;
  int bufferLength = 0;
  std::vector<std::vector<T>> buffers;
  void resize(int partitions, int length) {
    if (int(buffers.size()) == partitions && bufferLength >= length) return;
    buffers.assign(size_t(partitions), std::vector<T>(size_t(length)));
    bufferLength = length;
  }
};

template <class T>
class SparseSymmetricMatrix {
 public:
  int rows = 0;
  std::vector<int> rowSizes;          // number of entries of each row
  std::vector<int64_t> rowStart;      // first pool entry of each row
  std::vector<MatrixEntry<T>> pool;   // the entries of all rows, row by row

  // n empty rows; releases every entry.
  void Resize(int n);
  // Reserves, after the previous rows, capacity entries for the row and
  // returns where to write them; rows must be begun in order.
  MatrixEntry<T>* beginRow(int row, int capacity);
  // Ends the row with its number of written entries; the unused capacity is released.
  void endRow(int row, int length);

  // Reserves capacities[r] entries for every row at once, for rows written
  // in any order through reservedRow; packRows then ends every row with its
  // written length and packs the rows in order.
  void reserveRows(const std::vector<int>& capacities);
  MatrixEntry<T>* reservedRow(int row) { return pool.data() + rowStart[row]; }
  void packRows(const std::vector<int>& lengths);

  const MatrixEntry<T>* rowBegin(int row) const { return pool.data() + rowStart[row]; }
  int rowSize(int row) const { return rowSizes[row]; }
  int64_t Entries() const;

  // out = M in (full symmetric product), allocating out.
  Vector<T> Multiply(const Vector<T>& in) const;
  // The product inside the solver, in partitions (one per scratch buffer,
  // on scratch.threads threads, the buffers added in partition order, so
  // that the threads do not change the sums); with the DC term the mean of
  // in is added to every entry.
  void Multiply(const Vector<T>& in, Vector<T>& out, MapReduceVector<T>& scratch, bool addDCTerm) const;

  // Conjugate gradients for M x = b with x as the initial guess; stops after
  // iters iterations or when the squared residual falls to eps^2 times its
  // initial value, and also when a step's denominator is zero or not finite.
  // Runs in one partition per scratch buffer, also for the vector sums (one
  // partial per partition, added in partition order), on scratch.threads
  // threads. Returns the number of iterations.
  static int Solve(const SparseSymmetricMatrix& M, const Vector<T>& b, int iters, Vector<T>& x,
                   MapReduceVector<T>& scratch, T eps, int reset, bool addDCTerm);
};

}  // namespace poisson

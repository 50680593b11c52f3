// Half-stored symmetric matrices and conjugate gradients against dense references.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Reconstruction/src/Poisson/SparseMatrix.h"

namespace {

using poisson::MapReduceVector;
using poisson::MatrixEntry;
using poisson::SparseSymmetricMatrix;
using poisson::Vector;
using Matrix = SparseSymmetricMatrix<float>;

// Half-stores the dense symmetric matrix A (row-major n x n): the lower
// triangle by rows, the diagonal halved, zeros left out.
Matrix halfStore(const std::vector<double>& A, int n) {
  Matrix M;
  M.Resize(n);
  for (int i = 0; i < n; i++) {
    // Row i of the lower triangle has at most i + 1 entries, columns 0 to i. That is the room
    // reserved; endRow then receives the number really written, which is smaller when zeros were
    // skipped.
    MatrixEntry<float>* row = M.beginRow(i, i + 1);
    int len = 0;
    for (int j = 0; j <= i; j++) {
      // The product applies each stored entry once as (i, j) and once as (j, i). On the diagonal
      // both fall on the same place, so a value of 3 is stored as 1.5 and counted twice.
      const double v = (i == j) ? A[size_t(i) * n + j] / 2 : A[size_t(i) * n + j];
      if (v != 0) row[len++] = MatrixEntry<float>(j, float(v));
    }
    M.endRow(i, len);
  }
  return M;
}

// A sparse SPD matrix: a random graph Laplacian plus a positive diagonal.
std::vector<double> randomSpd(int n, std::mt19937& rng, double shift) {
  std::vector<double> A(size_t(n) * n, 0.0);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::uniform_real_distribution<double> w(0.1, 1.0);
  for (int e = 0; e < 4 * n; e++) {
    const int i = pick(rng), j = pick(rng);
    if (i == j) continue;
    const double v = w(rng);
    // Each edge adds v to two diagonal entries and subtracts it from the two mirrored ones, so
    // rows keep summing to zero and the matrix stays symmetric. Pairs drawn repeatedly just add
    // up.
    A[size_t(i) * n + j] -= v, A[size_t(j) * n + i] -= v;
    A[size_t(i) * n + i] += v, A[size_t(j) * n + j] += v;
  }
  // Without the shift, constant vectors would map to zero and the matrix would be singular. With
  // it the smallest eigenvalue equals shift, so a small shift makes a harder system.
  for (int i = 0; i < n; i++) A[size_t(i) * n + i] += shift;
  return A;
}

// Checks the returning and the in-place product against the same dense sum.
TEST(SparseSymmetricMatrix, ProductRestoresBothHalvesAndTheDiagonal) {
  std::mt19937 rng(3);
  const int n = 60;
  const std::vector<double> A = randomSpd(n, rng, 0.5);
  const Matrix M = halfStore(A, n);
  Vector<float> x(n);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int i = 0; i < n; i++) x[i] = u(rng);
  const Vector<float> y = M.Multiply(x);
  MapReduceVector<float> scratch;
  // A direct product needs the scratch sized beforehand; the tests that call Solve pass it
  // unsized.
  scratch.resize(1, n);
  Vector<float> y2(n);
  M.Multiply(x, y2, scratch, false);
  for (int i = 0; i < n; i++) {
    double expected = 0;
    for (int j = 0; j < n; j++) expected += A[size_t(i) * n + j] * x[j];
    EXPECT_NEAR(y[i], expected, 1e-4);
    EXPECT_NEAR(y2[i], expected, 1e-4);
  }
}

TEST(SparseSymmetricMatrix, OneByOneSystemConvergesInOneIteration) {
  Matrix M;
  M.Resize(1);
  M.beginRow(0, 1)[0] = MatrixEntry<float>(0, 1.5f);  // A = 3
  M.endRow(0, 1);
  Vector<float> b(1), x(1);
  b[0] = 6;
  MapReduceVector<float> scratch;
  // Conjugate gradients need at most as many steps as there are unknowns, so one step must land on
  // 6 / 3 = 2.
  const int iters = Matrix::Solve(M, b, 10, x, scratch, 1e-6f, 0, false);
  EXPECT_EQ(iters, 1);
  EXPECT_FLOAT_EQ(x[0], 2.0f);
}

TEST(SparseSymmetricMatrix, RandomSystemMeetsTheToleranceWithinTheCap) {
  std::mt19937 rng(11);
  const int n = 2000;
  const std::vector<double> A = randomSpd(n, rng, 0.05);
  const Matrix M = halfStore(A, n);
  Vector<float> b(n), x(n);
  std::normal_distribution<float> g;
  for (int i = 0; i < n; i++) b[i] = g(rng);
  const float eps = 1e-3f;
  const int cap = 500;
  MapReduceVector<float> scratch;
  const int iters = Matrix::Solve(M, b, cap, x, scratch, eps, 0, false);
  // Strictly below the cap, so the solver stopped on its tolerance and did not just run out of
  // iterations.
  EXPECT_LT(iters, cap);
  // The stopping rule: |b - A x|^2 <= eps^2 |b|^2 (x started at 0), within
  // single-precision drift of the updated residual.
  double r2 = 0, b2 = 0;
  // Recomputes the residual in double from the dense matrix, independently of the one the solver
  // updates as it goes.
  for (int i = 0; i < n; i++) {
    double ax = 0;
    for (int j = 0; j < n; j++) ax += A[size_t(i) * n + j] * x[j];
    r2 += (b[i] - ax) * (b[i] - ax);
    b2 += double(b[i]) * b[i];
  }
  EXPECT_LE(std::sqrt(r2 / b2), 1.5 * eps);
}

// Neither system has an exact solution, so the result is only required to be finite. The Laplacian
// reaches only vectors whose entries sum to zero, and {1, 0, 0} sums to 1. For the zero matrix the
// curvature p·Ap that divides the step length is 0.
TEST(SparseSymmetricMatrix, SingularAndDegenerateSystemsGiveNoNaN) {
  struct Case {
    const char* name;
    std::vector<double> A;
    std::vector<float> b;
  } cases[] = {
      // A pure graph Laplacian (constant null space) with a right-hand side off its range.
      {"singular laplacian", {1, -1, 0, -1, 2, -1, 0, -1, 1}, {1, 0, 0}},
      {"zero matrix", {0, 0, 0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    const int n = int(c.b.size());
    // For the zero matrix this yields rows of length 0, so empty rows are covered too.
    const Matrix M = halfStore(c.A, n);
    Vector<float> b(n), x(n);
    for (int i = 0; i < n; i++) b[i] = c.b[i];
    MapReduceVector<float> scratch;
    Matrix::Solve(M, b, 100, x, scratch, 1e-7f, 0, false);
    for (int i = 0; i < n; i++) EXPECT_TRUE(std::isfinite(x[i])) << c.name;
  }
}

TEST(SparseSymmetricMatrix, TinyInitialResidualWarnsAndKeepsTheGuess) {
  Matrix M;
  M.Resize(1);
  // The stored half 0.5 stands for A = 1, so the guess x = 1 solves b = 1 with a residual of
  // exactly 0.
  M.beginRow(0, 1)[0] = MatrixEntry<float>(0, 0.5f);
  M.endRow(0, 1);
  Vector<float> b(1), x(1);
  b[0] = 1, x[0] = 1;  // exact already
  MapReduceVector<float> scratch;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Matrix::Solve(M, b, 10, x, scratch, 1e-3f, 0, false), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[WARNING] Initial residual too low"), std::string::npos);
  EXPECT_EQ(x[0], 1.0f);
}

TEST(SparseSymmetricMatrix, DcTermAddsTheMean) {
  Matrix M;
  M.Resize(2);
  for (int i = 0; i < 2; i++) {
    M.beginRow(i, 1)[0] = MatrixEntry<float>(i, 1.0f);
    M.endRow(i, 1);
  }
  Vector<float> x(2), y(2);
  x[0] = 1, x[1] = 3;
  MapReduceVector<float> scratch;
  scratch.resize(1, 2);
  // The stored ones make a diagonal of 2, giving 2 and 6. The flag adds the mean of x, (1 + 3) / 2
  // = 2, to both, giving 4 and 8.
  M.Multiply(x, y, scratch, true);
  EXPECT_FLOAT_EQ(y[0], 2 + 2);
  EXPECT_FLOAT_EQ(y[1], 6 + 2);
}

}  // namespace

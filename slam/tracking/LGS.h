// Accumulators of weighted Gauss-Newton normal equations with 4, 6 and 7
// parameters, in single precision.
//
// Each constraint (Jacobian row J, residual r, weight w) adds J J^T w to A,
// -J r w to b and r r w to error. The direct trackers add one point at a time
// with update(), or four points at a time with updateSSE(), whose four-lane
// partial sums of the upper triangle of A, of b and of error are folded into
// A, b and error once by finishNoDivide() or finish().
//
// Usage: initialize(), updates, exactly one finish() or finishNoDivide(), read.
#pragma once

#include <cstdint>

#include <Eigen/Core>

#include "slam/tracking/Lanes4.h"

namespace velan {

namespace detail {

// The shared implementation of LGS4 and LGS6.
template <int N>
class NormalEquations {
 public:
  using Vector = Eigen::Matrix<float, N, 1>;
  using Matrix = Eigen::Matrix<float, N, N>;
  static constexpr int kUpperEntries = N * (N + 1) / 2;

  Matrix A;
  Vector b;
  float error;
  std::uint64_t termCount;

  NormalEquations() { initialize(); }

  // Zeroes everything, partial sums included. The size hint is not used.
  void initialize(int sizeHint = 0);

  // One constraint: A += J J^T w, b -= J r w, error += r r w.
  void update(const Vector& J, float r, float w);

  // Four constraints at once: lane k of J[0..N-1], r and w belong to the k-th
  // constraint. Adds into the partial sums and 4 to termCount.
  void updateSSE(const Lanes4 (&J)[N], const Lanes4& r, const Lanes4& w);

  // Adds the lane sums of the partial sums into A (upper triangle and its
  // mirror), b and error. The partial sums are not cleared.
  void finishNoDivide();

  // finishNoDivide(), then A and b times 1 / termCount and error / termCount.
  // With no term the results are not finite.
  void finish();

 private:
  // Upper triangle of A row by row, then b, then error.
  Lanes4 partialA[kUpperEntries];
  Lanes4 partialB[N];
  Lanes4 partialError;
};

}  // namespace detail

class LGS4 : public detail::NormalEquations<4> {};
class LGS6 : public detail::NormalEquations<6> {};

// Normal equations of the Sim(3) alignment: a photometric 6-parameter system
// on translation and rotation plus a 4-parameter depth system on translation
// z, rotation x, rotation y and scale (parameters 2, 3, 4 and 6).
class LGS7 {
 public:
  using Vector = Eigen::Matrix<float, 7, 1>;
  using Matrix = Eigen::Matrix<float, 7, 7>;

  Matrix A;
  Vector b;
  float error;
  std::uint64_t termCount;

  LGS7() : A(Matrix::Zero()), b(Vector::Zero()), error(0), termCount(0) {}

  // Zeroes A, b, error and termCount.
  void initialize(int sizeHint = 0);

  // A and b from the two finished systems; termCount is the sum of theirs.
  // error is left as it was.
  void initializeFrom(const LGS6& photometric, const LGS4& depth);
};

}  // namespace velan

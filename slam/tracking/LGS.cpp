/*
 * Builds small least-squares systems from weighted residuals, either one at a time straight into A
 * and b or four at a time into lane-wise partial sums. The two routes can be mixed, since folding
 * adds the lanes onto what is already there. The seven-parameter system takes no residuals itself
 * and is assembled from two smaller ones.
 */
#include "slam/tracking/LGS.h"

namespace velan {
namespace detail {

template <int N>
void NormalEquations<N>::initialize(int /*sizeHint*/) {
  A.setZero();
  b.setZero();
  error = 0;
  termCount = 0;
  for (Lanes4& p : partialA) p = lanes4Zero();
  for (Lanes4& p : partialB) p = lanes4Zero();
  partialError = lanes4Zero();
}

template <int N>
void NormalEquations<N>::update(const Vector& J, float r, float w) {
  A.noalias() += J * J.transpose() * w;
  b.noalias() -= J * (r * w);
  error += r * r * w;
  termCount += 1;
}

template <int N>
void NormalEquations<N>::updateSSE(const Lanes4 (&J)[N], const Lanes4& r, const Lanes4& w) {
  // k walks the upper triangle row by row, in step with finishNoDivide(): for N = 6, (0, 0) is
  // entry 0, (1, 1) entry 6 and (5, 5) entry 20.
  int k = 0;
  for (int i = 0; i < N; ++i) {
    const Lanes4 Jiw = lanes4Mul(J[i], w);
    for (int j = i; j < N; ++j, ++k) partialA[k] = lanes4Add(partialA[k], lanes4Mul(Jiw, J[j]));
  }
  const Lanes4 rw = lanes4Mul(r, w);
  for (int i = 0; i < N; ++i) partialB[i] = lanes4Add(partialB[i], lanes4Mul(J[i], rw));
  partialError = lanes4Add(partialError, lanes4Mul(rw, r));
  termCount += 4;
}

template <int N>
void NormalEquations<N>::finishNoDivide() {
  int k = 0;
  for (int i = 0; i < N; ++i) {
    for (int j = i; j < N; ++j, ++k) {
      const float sum = lanes4Sum(partialA[k]);
      A(i, j) += sum;
      if (j != i) A(j, i) += sum;
    }
  }
  // partialB holds plus J r w, so subtracting it here matches the sign used in update().
  for (int i = 0; i < N; ++i) b[i] -= lanes4Sum(partialB[i]);
  error += lanes4Sum(partialError);
}

template <int N>
void NormalEquations<N>::finish() {
  finishNoDivide();
  const float count = static_cast<float>(termCount);
  A /= count;
  b /= count;
  error /= count;
}

// The template bodies live in this source, so other sources can link only against these two sizes.
template class NormalEquations<4>;
template class NormalEquations<6>;

}  // namespace detail

void LGS7::initialize(int /*sizeHint*/) {
  A.setZero();
  b.setZero();
  error = 0;
  termCount = 0;
}

void LGS7::initializeFrom(const LGS6& photometric, const LGS4& depth) {
  A.setZero();
  b.setZero();
  A.topLeftCorner<6, 6>() = photometric.A;
  b.head<6>() = photometric.b;
  // The depth residual depends on translation z, rotation x, rotation y and scale.
  static constexpr int remap[4] = {2, 3, 4, 6};
  for (int i = 0; i < 4; ++i) {
    // Added onto the photometric entries: depth.A(0, 3), for instance, lands in A(2, 6).
    b[remap[i]] += depth.b[i];
    for (int j = 0; j < 4; ++j) A(remap[i], remap[j]) += depth.A(i, j);
  }
  termCount = photometric.termCount + depth.termCount;
}

}  // namespace velan

// Arithmetic on four-lane vectors beyond the basics of Lanes4.h, for the
// direct trackers' four-points-at-a-time loops.
//
// lanes4ApproxReciprocal is the processor's fast reciprocal on x86-64 (relative
// error at most 1.5 * 2^-12, and the exact value is not guaranteed to be the
// same on every processor model); the portable form divides exactly, which lies
// within that bound.
#pragma once

#include <cmath>

#include "slam/tracking/Lanes4.h"

#if VELAN_HAVE_SSE
#include <xmmintrin.h>
#endif

namespace velan {

#if VELAN_HAVE_SSE

inline Lanes4 lanes4Broadcast(float value) { return _mm_set1_ps(value); }
inline Lanes4 lanes4Sub(const Lanes4& a, const Lanes4& b) { return _mm_sub_ps(a, b); }
inline Lanes4 lanes4ApproxReciprocal(const Lanes4& a) { return _mm_rcp_ps(a); }
inline Lanes4 lanes4Sqrt(const Lanes4& a) { return _mm_sqrt_ps(a); }
inline Lanes4 lanes4Abs(const Lanes4& a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
// Lane k: a < b ? ifLess : otherwise (a not-a-number is not less).
inline Lanes4 lanes4SelectLess(const Lanes4& a, const Lanes4& b, const Lanes4& ifLess, const Lanes4& otherwise) {
  const __m128 less = _mm_cmplt_ps(a, b);
  return _mm_or_ps(_mm_and_ps(less, ifLess), _mm_andnot_ps(less, otherwise));
}

#else

inline Lanes4 lanes4Broadcast(float value) { return Lanes4{{value, value, value, value}}; }
inline Lanes4 lanes4Sub(const Lanes4& a, const Lanes4& b) {
  return Lanes4{{a.lane[0] - b.lane[0], a.lane[1] - b.lane[1], a.lane[2] - b.lane[2], a.lane[3] - b.lane[3]}};
}
inline Lanes4 lanes4ApproxReciprocal(const Lanes4& a) {
  return Lanes4{{1.0f / a.lane[0], 1.0f / a.lane[1], 1.0f / a.lane[2], 1.0f / a.lane[3]}};
}
inline Lanes4 lanes4Sqrt(const Lanes4& a) {
  return Lanes4{{std::sqrt(a.lane[0]), std::sqrt(a.lane[1]), std::sqrt(a.lane[2]), std::sqrt(a.lane[3])}};
}
inline Lanes4 lanes4Abs(const Lanes4& a) {
  return Lanes4{{std::fabs(a.lane[0]), std::fabs(a.lane[1]), std::fabs(a.lane[2]), std::fabs(a.lane[3])}};
}
inline Lanes4 lanes4SelectLess(const Lanes4& a, const Lanes4& b, const Lanes4& ifLess, const Lanes4& otherwise) {
  Lanes4 r;
  for (int k = 0; k < 4; ++k) r.lane[k] = a.lane[k] < b.lane[k] ? ifLess.lane[k] : otherwise.lane[k];
  return r;
}

#endif

}  // namespace velan

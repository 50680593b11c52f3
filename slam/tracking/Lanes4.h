// A four-lane single-precision vector for the four-points-at-a-time loops.
//
// On x86-64 it is the SSE register type __m128, so code may use the SSE
// intrinsics on it directly; elsewhere it is a plain four-float record. The
// small functions below work on both.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || defined(_M_AMD64)
#define VELAN_HAVE_SSE 1
#include <xmmintrin.h>
#else
#define VELAN_HAVE_SSE 0
#endif

namespace velan {

#if VELAN_HAVE_SSE

using Lanes4 = __m128;

inline Lanes4 lanes4Zero() { return _mm_setzero_ps(); }
// Lane k := values[k]; no alignment required.
inline Lanes4 lanes4Load(const float* values) { return _mm_loadu_ps(values); }
inline Lanes4 lanes4Set(float l0, float l1, float l2, float l3) { return _mm_setr_ps(l0, l1, l2, l3); }
inline void lanes4Store(float* out, const Lanes4& v) { _mm_storeu_ps(out, v); }
inline Lanes4 lanes4Add(const Lanes4& a, const Lanes4& b) { return _mm_add_ps(a, b); }
inline Lanes4 lanes4Mul(const Lanes4& a, const Lanes4& b) { return _mm_mul_ps(a, b); }

#else

struct Lanes4 {
  float lane[4];
};

inline Lanes4 lanes4Zero() { return Lanes4{{0, 0, 0, 0}}; }
inline Lanes4 lanes4Load(const float* values) { return Lanes4{{values[0], values[1], values[2], values[3]}}; }
inline Lanes4 lanes4Set(float l0, float l1, float l2, float l3) { return Lanes4{{l0, l1, l2, l3}}; }
inline void lanes4Store(float* out, const Lanes4& v) {
  for (int k = 0; k < 4; ++k) out[k] = v.lane[k];
}
inline Lanes4 lanes4Add(const Lanes4& a, const Lanes4& b) {
  return Lanes4{{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1], a.lane[2] + b.lane[2], a.lane[3] + b.lane[3]}};
}
inline Lanes4 lanes4Mul(const Lanes4& a, const Lanes4& b) {
  return Lanes4{{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1], a.lane[2] * b.lane[2], a.lane[3] * b.lane[3]}};
}

#endif

// Sum of the four lanes, lane 0 first.
inline float lanes4Sum(const Lanes4& v) {
  float lanes[4];
  lanes4Store(lanes, v);
  return ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
}

}  // namespace velan

// The sum of a frame's kept inverse depths, taken in parts on several
// threads without changing a bit of what one pass in pixel order gives.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace velan {

// The sum of the kept inverse depths of a pixel range (a pixel without
// depth holds kNoDepth), with what decides
// whether partial sums may be added in any order: when every value is an
// integer multiple of some power of two u (a float of magnitude at least
// 2^(e-1) is a multiple of 2^(e-24)) and the magnitudes add up to at most
// 2^52 u, every partial sum in any order is a multiple of u that a double
// holds exactly. No addition then rounds, and the sum equals the one taken
// in pixel order bit for bit.
struct KeptDepthSum {
  // The inverse depth of a pixel without depth.
  static constexpr float kNoDepth = -1;

  double sum = 0;
  double magnitude = 0;                                     // sum of the magnitudes
  float smallest = std::numeric_limits<float>::infinity();  // smallest non-zero magnitude
  int count = 0;

  // Adds in four lanes: the order only matters where isExact() fails, and
  // then the sum is taken again by inPixelOrder.
  static KeptDepthSum of(const float* idepth, int first, int end) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    double sums[4] = {0, 0, 0, 0}, magnitudes[4] = {0, 0, 0, 0};
    float smallest[4] = {kInfinity, kInfinity, kInfinity, kInfinity};
    int counts[4] = {0, 0, 0, 0};
    int i = first;
    for (; i + 4 <= end; i += 4) {
      for (int lane = 0; lane < 4; ++lane) {
        const float v = idepth[i + lane];
        const bool kept = v != kNoDepth;
        sums[lane] += kept ? v : 0.0f;
        magnitudes[lane] += kept ? std::fabs(v) : 0.0f;
        smallest[lane] = std::min(smallest[lane], kept && v != 0 ? std::fabs(v) : kInfinity);
        counts[lane] += kept;
      }
    }
    KeptDepthSum s;
    for (int lane = 0; lane < 4; ++lane)
      s.add(KeptDepthSum{sums[lane], magnitudes[lane], smallest[lane], counts[lane]});
    for (; i < end; ++i) {
      const float v = idepth[i];
      if (v == kNoDepth) continue;
      s.add(KeptDepthSum{v, std::fabs(v), v != 0 ? std::fabs(v) : kInfinity, 1});
    }
    return s;
  }

  // The sum of the kept values from the first pixel to the last.
  static double inPixelOrder(const float* idepth, int count) {
    double sum = 0;
    for (int i = 0; i < count; ++i)
      if (idepth[i] != kNoDepth) sum += idepth[i];
    return sum;
  }

  void add(const KeptDepthSum& part) {
    sum += part.sum;
    magnitude += part.magnitude;
    smallest = std::min(smallest, part.smallest);
    count += part.count;
  }

  bool isExact() const {
    if (smallest == std::numeric_limits<float>::infinity()) return true;  // zeros only, or nothing
    if (!(smallest >= std::numeric_limits<float>::min()) || !std::isfinite(magnitude)) return false;
    int exponent = 0;
    std::frexp(smallest, &exponent);  // smallest >= 2^(exponent - 1)
    const double unit = std::ldexp(1.0, exponent - 24);
    // 2^52 rather than 2^53 leaves room for the rounding of magnitude itself.
    return magnitude <= std::ldexp(unit, 52);
  }
};

}  // namespace velan

// Counters collected by the depth-map row workers. Each worker job fills a
// private record, which the pool then adds into the process-wide one.
#pragma once

#include <array>

namespace velan {

struct RunningStats {
  static constexpr int kCounterCount = 62;
  // Index of the counter of update attempts that reach the epipolar line search.
  static constexpr int kUpdateAttempts = 42;

  // Ranges [first, end) that the depth map zeroes at the start of a step.
  static constexpr int kObservationFirst = 0, kObservationEnd = 44;   // resetCounters
  static constexpr int kPropagationFirst = 46, kPropagationEnd = 55;  // propagation
  static constexpr int kFillHoles = 55;                               // hole filling
  static constexpr int kRegularizeFirst = 56, kRegularizeEnd = 62;    // smoothing

  std::array<int, kCounterCount> counters{};

  void zero(int first, int end) {
    for (int i = first; i < end; ++i) counters[i] = 0;
  }
  void add(const RunningStats& other) {
    for (int i = 0; i < kCounterCount; ++i) counters[i] += other.counters[i];
  }
};

}  // namespace velan

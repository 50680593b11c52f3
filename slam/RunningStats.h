// Counters collected by the depth-map row workers. Each worker job fills a
// private record, which the pool then adds into the process-wide one.
#pragma once

#include <array>

namespace velan {

struct RunningStats {
  static constexpr int kCounterCount = 62;
  // Index of the counter of update attempts that reach the epipolar line search.
  static constexpr int kUpdateAttempts = 42;

  std::array<int, kCounterCount> counters{};

  void zero(int first, int end) {
    for (int i = first; i < end; ++i) counters[i] = 0;
  }
  void add(const RunningStats& other) {
    for (int i = 0; i < kCounterCount; ++i) counters[i] += other.counters[i];
  }
};

}  // namespace velan

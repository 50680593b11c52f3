// Wall-clock and processor-time stopwatches of the texturing library, both
// in whole milliseconds.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace util {

// Wall-clock time since construction (or reset), read with gettimeofday.
class WallTimer {
 public:
  WallTimer() { reset(); }

  void reset() {
    timeval now {};
    ::gettimeofday(&now, nullptr);
    start_sec = static_cast<std::int32_t>(now.tv_sec);
    start_usec = static_cast<std::int32_t>(now.tv_usec);
  }

  // (now.sec − start.sec)·1000 + now.usec/1000 − start.usec/1000, each division truncating.
  std::uint64_t get_elapsed() const {
    timeval now {};
    ::gettimeofday(&now, nullptr);
    const std::int64_t ms = (static_cast<std::int64_t>(static_cast<std::int32_t>(now.tv_sec)) - start_sec) * 1000 +
                            static_cast<std::int32_t>(now.tv_usec) / 1000 - start_usec / 1000;
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }

  float get_elapsed_sec() const { return static_cast<float>(get_elapsed()) / 1000.0f; }

 private:
  std::int32_t start_sec = 0;
  std::int32_t start_usec = 0;
};

// Processor time of the process since construction (or reset), from clock().
class ClockTimer {
 public:
  ClockTimer() { reset(); }

  static std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::clock()) * 1000u / static_cast<std::uint64_t>(CLOCKS_PER_SEC);
  }

  void reset() { start = now_ms(); }
  std::uint64_t get_elapsed() const { return now_ms() - start; }

 private:
  std::uint64_t start = 0;
};

}  // namespace util

// Capture time of a frame: a monotonic reading, a wall-clock reading and an
// optional time given from outside.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace velan {

class Timestamp {
 public:
  // All members zero.
  Timestamp() = default;
  // A time given from outside, in seconds; the clock readings stay zero.
  explicit Timestamp(double seconds) : externalTime_(seconds) {}

  static Timestamp now();

  // The external time when set, otherwise seconds since the library was loaded.
  double toSec() const;
  // Seconds from this timestamp's steady reading to other's.
  double secondsUntil(const Timestamp& other) const;
  // The wall-clock reading as local time, formatted by strftime (at most 127 characters).
  std::string toDateStr(const char* format = "%Y-%m-%d %H:%M:%S") const;

  static const std::chrono::steady_clock::time_point startupTimePoint;
  static std::mutex localtimeMutex;

 private:
  std::int64_t steadyTimeNs_ = 0;
  std::int64_t systemTimeNs_ = 0;
  double externalTime_ = 0.0;
};

}  // namespace velan

/*
 * Reads the steady and the system clock one after the other and converts the results: differences
 * and seconds since startup use the steady reading, which clock adjustments do not move, while
 * date strings use the system reading.
 */
#include "slam/frames/Timestamp.h"

#include <ctime>

namespace velan {

const std::chrono::steady_clock::time_point Timestamp::startupTimePoint = std::chrono::steady_clock::now();
std::mutex Timestamp::localtimeMutex;

Timestamp Timestamp::now() {
  Timestamp t;
  t.steadyTimeNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count();
  t.systemTimeNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  return t;
}

double Timestamp::toSec() const {
  // Zero marks the external time as not set.
  if (externalTime_ != 0.0) return externalTime_;
  const std::int64_t startNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(startupTimePoint.time_since_epoch()).count();
  return static_cast<double>(steadyTimeNs_ - startNs) / 1e9;
}

double Timestamp::secondsUntil(const Timestamp& other) const {
  return static_cast<double>(other.steadyTimeNs_ - steadyTimeNs_) / 1e9;
}

std::string Timestamp::toDateStr(const char* format) const {
  const std::time_t seconds = static_cast<std::time_t>(systemTimeNs_ / 1000000000);
  char buffer[128];
  // std::localtime returns a pointer to shared static storage, so the lock must last until
  // strftime has read it.
  std::lock_guard<std::mutex> lock(localtimeMutex);
  const std::tm* local = std::localtime(&seconds);
  // A failed conversion or a result too long for the buffer yields an empty string.
  const std::size_t written = local ? std::strftime(buffer, sizeof buffer, format, local) : 0;
  return std::string(buffer, written);
}

}  // namespace velan

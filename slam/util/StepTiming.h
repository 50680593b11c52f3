// Smoothed step times and call rates: the one way the engine and its depth
// map keep their timing statistics.
//
// A step's time enters a running average (new = 0.9 old + 0.1 sample, in
// milliseconds) and its call is counted; when more than a second has passed
// since the last rate sample, the count becomes calls per second, smoothed in
// turn (new = 0.8 old + 0.2 sample), and counting starts again. The figures are
// informative only: nothing decides on them.
#pragma once

#include <chrono>
#include <cstdint>

namespace velan {
namespace timing {

using Clock = std::chrono::steady_clock;

// Weights of the running average of step times.
constexpr float kAverageKeep = 0.9f;
constexpr float kAverageTake = 0.1f;
// Weights of the smoothed call rates.
constexpr float kRateKeep = 0.8f;
constexpr float kRateTake = 0.2f;
// Seconds that must have passed before the next rate sample.
constexpr float kRateInterval = 1.0f;

inline float runningAverage(float average, float sample) { return kAverageKeep * average + kAverageTake * sample; }

inline float smoothedRate(float rate, int count, float elapsedSeconds) {
  return kRateKeep * rate + kRateTake * (count / elapsedSeconds);
}

// True when a rate sample is due at `now`: more than kRateInterval seconds
// have passed since `last`. Then `elapsedSeconds` holds them and `last`
// becomes `now`; otherwise both stay.
inline bool takeRateSample(Clock::time_point& last, Clock::time_point now, float& elapsedSeconds) {
  const float elapsed = std::chrono::duration<float>(now - last).count();
  if (!(elapsed > kRateInterval)) return false;
  elapsedSeconds = elapsed;
  last = now;
  return true;
}

// Time since a step started.
class StepTimer {
 public:
  StepTimer() : start(Clock::now()) {}
  explicit StepTimer(Clock::time_point start) : start(start) {}

  float elapsedMs() const { return std::chrono::duration<float, std::milli>(Clock::now() - start).count(); }
  std::int64_t elapsedNanoseconds() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  }

 private:
  Clock::time_point start;
};

// One timed step: its smoothed time, its calls since the last rate sample and
// its smoothed rate.
struct SmoothedStep {
  float ms = 0;
  int count = 0;
  float rate = 0;

  void add(float sampleMs) {
    ms = runningAverage(ms, sampleMs);
    ++count;
  }
  void sampleRate(float elapsedSeconds) {
    rate = smoothedRate(rate, count, elapsedSeconds);
    count = 0;
  }
};

}  // namespace timing
}  // namespace velan

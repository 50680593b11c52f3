// The engine's timing statistics: smoothed times and call rates of frame
// tracking, pose-graph optimisation iterations, constraint searches and
// re-position searches, the back end's totals since the engine was built, and
// the mapping thread's working time.
//
// The frame, mapping, constraint-search and optimisation threads all write
// here. timingMutex guards the steps, the totals and lastRateUpdate; the
// mapping figures are atomics, read without it. Nothing but the read-outs and
// benchmarks reads these figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "slam/util/StepTiming.h"

namespace velan {

class EngineTimings {
 public:
  // Time spent in constraint searches (one per keyframe searched) and in
  // pose-graph optimisation iterations.
  struct BackEndTiming {
    double constraintSearchMs = 0;
    int constraintSearches = 0;
    double optimizationMs = 0;
    int optimizationIterations = 0;
  };

  EngineTimings() : lastRateUpdate(timing::Clock::now()) {}

  void addTrackFrame(float ms);
  void addFindReferences(float ms);
  void addConstraintSearch(float ms);
  void addOptimizationIteration(float ms);
  // One mapping iteration that did work.
  void addMappingWork(std::int64_t nanoseconds) {
    mappingWorkNanoseconds += nanoseconds;
    ++mappingWorkIterations;
  }

  // Updates every rate when more than a second has passed since lastRateUpdate.
  void sampleRates(timing::Clock::time_point now);

  BackEndTiming backEnd();
  double mappingMilliseconds() const { return mappingWorkNanoseconds.load() / 1e6; }
  int mappingIterations() const { return mappingWorkIterations; }

 private:
  std::mutex timingMutex;
  timing::SmoothedStep trackFrame, optimizationIteration, findConstraints, findReferences;
  BackEndTiming backEndTiming;
  timing::Clock::time_point lastRateUpdate;
  std::atomic<std::int64_t> mappingWorkNanoseconds{0};
  std::atomic<int> mappingWorkIterations{0};
};

}  // namespace velan

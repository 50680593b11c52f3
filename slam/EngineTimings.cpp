/*
 * Feeds measured milliseconds into smoothed steps and, for the back end, into running totals,
 * under timingMutex so that a total and its count change together.
 */
#include "slam/EngineTimings.h"

namespace velan {

void EngineTimings::addTrackFrame(float ms) {
  std::lock_guard<std::mutex> lock(timingMutex);
  trackFrame.add(ms);
}

void EngineTimings::addFindReferences(float ms) {
  std::lock_guard<std::mutex> lock(timingMutex);
  findReferences.add(ms);
}

void EngineTimings::addConstraintSearch(float ms) {
  std::lock_guard<std::mutex> lock(timingMutex);
  findConstraints.add(ms);
  backEndTiming.constraintSearchMs += ms;
  ++backEndTiming.constraintSearches;
}

void EngineTimings::addOptimizationIteration(float ms) {
  std::lock_guard<std::mutex> lock(timingMutex);
  optimizationIteration.add(ms);
  backEndTiming.optimizationMs += ms;
  ++backEndTiming.optimizationIterations;
}

void EngineTimings::sampleRates(timing::Clock::time_point now) {
  std::lock_guard<std::mutex> lock(timingMutex);
  float elapsed = 0;
  // The four rates share one elapsed time, so they cover the same period. When takeRateSample
  // declines, no step is touched; the back-end totals run on in either case.
  if (!timing::takeRateSample(lastRateUpdate, now, elapsed)) return;
  for (timing::SmoothedStep* step : {&trackFrame, &optimizationIteration, &findConstraints, &findReferences})
    step->sampleRate(elapsed);
}

EngineTimings::BackEndTiming EngineTimings::backEnd() {
  std::lock_guard<std::mutex> lock(timingMutex);
  return backEndTiming;
}

}  // namespace velan

/*
 * Holds the static checkpoint registers and computes times from the current round. The recording
 * and reporting functions have empty bodies or return empty strings, while the getters do real
 * arithmetic on whatever currentCheckpoints holds. Nothing here locks the shared registers.
 */
#include "vision/zarn/PerformanceEvaluator.h"

#include <cstdint>

namespace zarn {

std::vector<PerformanceEvaluator::Checkpoint> PerformanceEvaluator::currentCheckpoints;
std::vector<std::vector<PerformanceEvaluator::Checkpoint>> PerformanceEvaluator::overAllCheckPoints;
std::map<std::string, std::vector<PerformanceEvaluator::TimePoint>> PerformanceEvaluator::analyzedResult;
bool PerformanceEvaluator::m_showAllCases = false;

namespace {

// Nanoseconds from checkpoint i-1 to checkpoint i, or 0 when either is missing.
std::int64_t stepNanoseconds(int i) {
  const auto& cps = PerformanceEvaluator::currentCheckpoints;
  // The lower bound is tested first, so a negative index never reaches the unsigned cast, where it
  // would turn into a huge value.
  if (i < 2 || static_cast<std::size_t>(i) >= cps.size()) return 0;
  return (cps[i].second - cps[i - 1].second).count();
}

}  // namespace

void PerformanceEvaluator::collect(std::string) {}
void PerformanceEvaluator::startNewRound(bool) {}
void PerformanceEvaluator::analyze() {}
void PerformanceEvaluator::reset() {}
std::string PerformanceEvaluator::printResult(std::string) { return std::string(); }
std::string PerformanceEvaluator::showStats(int) { return std::string(); }

float PerformanceEvaluator::getTotalTimeOfOneRound() {
  if (currentCheckpoints.empty()) return 0.0f;
  const std::int64_t ns = (currentCheckpoints.back().second - currentCheckpoints.front().second).count();
  // Integer division drops the fraction before the cast: 1999999 ns gives 1. A lone checkpoint is
  // both front and back and gives 0.
  return static_cast<float>(ns / 1000000);
}

float PerformanceEvaluator::getElapsedTimeInMiliSec(int i) {
  return static_cast<float>(stepNanoseconds(i) / 1000000);
}

float PerformanceEvaluator::getElapsedTimeInMicroSec(int i) {
  return static_cast<float>(stepNanoseconds(i) / 1000);
}

int PerformanceEvaluator::getCheckpointIdx(std::string name) {
  for (std::size_t k = 0; k < currentCheckpoints.size(); ++k)
    if (currentCheckpoints[k].first == name) return static_cast<int>(k);
  return -1;
}

}  // namespace zarn

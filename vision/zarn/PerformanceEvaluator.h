// Process-wide register of named timing checkpoints.
//
// The library is built with collection switched off: collect() records
// nothing, the reports are empty strings and the registers stay empty for the
// whole run. Callers keep their checkpoints in place so that the hot paths stay
// marked; they cost a string construction each.
//
// The elapsed-time getters read the current round and return 0 when the
// checkpoints they need do not exist (always the case with collection off).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zarn {

class PerformanceEvaluator {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
  using Checkpoint = std::pair<std::string, TimePoint>;

  PerformanceEvaluator() = default;
  ~PerformanceEvaluator() = default;

  static void collect(std::string name);
  static void startNewRound(bool);
  static void analyze();
  static void reset();
  static std::string printResult(std::string);
  static std::string showStats(int);

  // Milliseconds between the first and the last checkpoint of the round.
  static float getTotalTimeOfOneRound();
  // Milliseconds between checkpoint i-1 and checkpoint i; 0 for i below 2.
  static float getElapsedTimeInMiliSec(int i);
  // Microseconds between checkpoint i-1 and checkpoint i; 0 for i below 2.
  static float getElapsedTimeInMicroSec(int i);
  // Index of the first checkpoint of the round with that name, or -1.
  static int getCheckpointIdx(std::string name);

  static std::vector<Checkpoint> currentCheckpoints;
  static std::vector<std::vector<Checkpoint>> overAllCheckPoints;
  static std::map<std::string, std::vector<TimePoint>> analyzedResult;
  static bool m_showAllCases;
};

}  // namespace zarn

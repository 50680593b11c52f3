/*
 * Checks the timing helpers with made-up times, so no test has to wait. takeRateSample decides
 * when a new rate sample is due and moves the start of the interval; SmoothedStep averages step
 * times and turns its call count into a rate.
 */
#include "slam/util/StepTiming.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

using velan::timing::Clock;

TEST(StepTiming, ARateSampleIsDueOnlyAfterMoreThanTheInterval) {
  struct Case {
    const char* name;
    std::chrono::milliseconds since;
    bool due;
  } cases[] = {
      {"at once", std::chrono::milliseconds(0), false},
      {"half the interval", std::chrono::milliseconds(500), false},
      {"exactly the interval", std::chrono::milliseconds(1000), false},
      {"just past the interval", std::chrono::milliseconds(1001), true},
      {"long past", std::chrono::milliseconds(7000), true},
      {"a clock that went back", std::chrono::milliseconds(-3000), false},
  };
  const Clock::time_point start = Clock::now();
  for (const Case& c : cases) {
    Clock::time_point last = start;
    // No due case has a negative elapsed time, so -1 still standing shows that nothing was
    // written.
    float elapsed = -1;
    EXPECT_EQ(velan::timing::takeRateSample(last, start + c.since, elapsed), c.due) << c.name;
    if (c.due) {
      EXPECT_FLOAT_EQ(elapsed, std::chrono::duration<float>(c.since).count()) << c.name;
      EXPECT_EQ(last, start + c.since) << c.name << ": the next interval starts at the sample";
    } else {
      EXPECT_EQ(elapsed, -1) << c.name << ": nothing is written";
      EXPECT_EQ(last, start) << c.name;
    }
  }
}

TEST(StepTiming, AStepAveragesItsTimesAndTurnsItsCallsIntoASmoothedRate) {
  velan::timing::SmoothedStep step;
  step.add(10);
  EXPECT_FLOAT_EQ(step.ms, 1.0f) << "0.9 * 0 + 0.1 * 10";
  step.add(10);
  EXPECT_FLOAT_EQ(step.ms, 1.9f) << "0.9 * 1 + 0.1 * 10";
  // Each call keeps 0.9 of the distance to 4, so after 200 calls the initial 2.1 is far below the
  // tolerance.
  for (int i = 0; i < 200; ++i) step.add(4);
  EXPECT_NEAR(step.ms, 4.0f, 1e-4f) << "a steady step time is reached";

  velan::timing::SmoothedStep calls;
  for (int i = 0; i < 20; ++i) calls.add(1);
  // 20 calls in 2 s are 10 per second, of which 0.2 enters the rate.
  calls.sampleRate(2.0f);
  EXPECT_FLOAT_EQ(calls.rate, 2.0f) << "0.8 * 0 + 0.2 * 20 calls / 2 s";
  EXPECT_EQ(calls.count, 0) << "counting starts again";
  // 0.8 * 2 + 0.2 * 0 = 1.6.
  calls.sampleRate(2.0f);
  EXPECT_FLOAT_EQ(calls.rate, 1.6f) << "no calls since: the rate decays";
}

}  // namespace

// Engine settings: the debug key handler and timestamps.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "slam/Settings.h"
#include "slam/frames/Timestamp.h"

namespace {

TEST(Settings, KeyHandlerCyclesTheDepthDisplayBothWays) {
  struct Case {
    int before;
    char key;
    int after;
  };
  // 'd' steps forward and 'e' steps back through 0 to 5 in either letter case, wrapping at the
  // ends: 5 with 'd' gives 0, 0 with 'e' gives 5. An unmapped key such as 'x' leaves 4 alone.
  const Case cases[] = {{0, 'e', 5}, {5, 'd', 0}, {2, 'D', 3}, {3, 'E', 2}, {4, 'x', 4}};
  for (const Case& c : cases) {
    velan::debugDisplay = c.before;
    velan::handleKey(c.key);
    EXPECT_EQ(velan::debugDisplay, c.after) << c.before << " '" << c.key << "'";
  }
  // The display mode is a global that the last case leaves at 4, so it is set to 1 for whatever
  // runs next.
  velan::debugDisplay = 1;
}

TEST(Settings, KeyHandlerRaisesTheReadOnceRequests) {
  velan::handleKey('r');
  velan::handleKey('L');
  velan::handleKey('p');
  EXPECT_TRUE(velan::fullResetRequested);
  EXPECT_TRUE(velan::manualTrackingLossIndicated);
  EXPECT_TRUE(velan::doFullReConstraintTrack);
  // The handler only raises these globals; lowering them here keeps the requests from staying
  // pending for later tests.
  velan::fullResetRequested = false;
  velan::manualTrackingLossIndicated = false;
  velan::doFullReConstraintTrack = false;
}

TEST(Timestamp, ExternalTimeWinsOverTheClocks) {
  EXPECT_DOUBLE_EQ(velan::Timestamp(12.5).toSec(), 12.5);
  // Separately built default stamps must agree, since any gap between them would shift the
  // left-hand sum.
  EXPECT_DOUBLE_EQ(velan::Timestamp().toSec() + velan::Timestamp().secondsUntil(velan::Timestamp()), velan::Timestamp().toSec());
}

TEST(Timestamp, NowCountsSecondsSinceLoad) {
  using Clock = std::chrono::steady_clock;
  // Must be read before the first stamp, and the closing reading after the second, or the upper
  // bound could fail.
  const Clock::time_point before = Clock::now();
  const velan::Timestamp first = velan::Timestamp::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const velan::Timestamp second = velan::Timestamp::now();
  const double outer = std::chrono::duration<double>(Clock::now() - before).count();
  EXPECT_GT(first.toSec(), 0.0) << "the clock started at load, before this test";
  // The sleep lasts at least 50 ms and however long a loaded machine makes
  // it; the stamps lie within what the steady clock saw around them.
  EXPECT_GE(first.secondsUntil(second), 0.05);
  EXPECT_LE(first.secondsUntil(second), outer);
  EXPECT_NEAR(second.toSec() - first.toSec(), first.secondsUntil(second), 1e-9);
  // Checking only the length of the year keeps the result independent of the current date.
  EXPECT_EQ(velan::Timestamp::now().toDateStr("%Y").size(), 4u);
}

}  // namespace

// The timings file of a run and the final line of a progress counter.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "Texturing/ivm/ConsoleCapture.h"
#include "Texturing/ivm/TempFolder.h"
#include "Texturing/src/ProgressCounter.h"
#include "Texturing/src/Timer.h"
#include "util/exception.h"
#include "util/timer.h"

namespace {

TEST(Timer, TimingsFileLayout) {
  ivm_test::TempFolder folder;
  Timer timer;
  timer.measure("Start");
  timer.write_to_file(folder.file("t_timings.csv"));
  const std::string text = folder.read("t_timings.csv");
  const std::regex layout(
      "Event, Absolute clocks, Absolute milliseconds, Relative clocks, Relative milliseconds\n"
      "Init, (\\d+), (\\d+), (\\d+), (\\d+)\n"
      "Start, \\d+, \\d+, \\d+, \\d+\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, layout)) << text;
  EXPECT_EQ(m[1], m[3]) << "the first event's relative clocks are its absolute ones";
  EXPECT_EQ(m[2], m[4]);

  const std::vector<Timer::Event>& events = timer.get_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].rel_ms, events[1].abs_ms - events[0].abs_ms);
  EXPECT_EQ(events[1].rel_clocks, events[1].abs_clocks - events[0].abs_clocks);
  EXPECT_THROW(timer.write_to_file(folder.file("no/t.csv")), util::FileException);
}

TEST(Timer, CommentComesFirstWithoutInitEvent) {
  ivm_test::TempFolder folder;
  const Timer timer("run 7");
  timer.write_to_file(folder.file("c.csv"));
  EXPECT_EQ(folder.read("c.csv"),
            "#run 7\nEvent, Absolute clocks, Absolute milliseconds, Relative clocks, Relative milliseconds\n");
}

TEST(WallTimer, MeasuresSleeps) {
  const util::WallTimer timer;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(timer.get_elapsed(), 19u);
  EXPECT_GE(timer.get_elapsed_sec(), 0.019f);
}

TEST(ProgressCounter, PrintsOneFinalLine) {
  ivm_test::ConsoleCapture capture;
  ProgressCounter counter("\tCalculating face qualities", 250);
  for (int i = 0; i < 249; ++i) {
    counter.progress();
    counter.inc();
  }
  EXPECT_EQ(capture.text(), "") << "nothing before the last step";
  counter.progress();
  counter.inc();
  const std::string clear = "\r" + std::string(80, ' ') + "\r";
  const std::regex line(clear + "\tCalculating face qualities 100%\\.\\.\\. done\\. \\(Took [0-9.e+-]+s\\)\n");
  EXPECT_TRUE(std::regex_match(capture.text(), line)) << capture.text();
  EXPECT_EQ(counter.get_count(), 250u);
}

}  // namespace

// The timings file of a run and the final line of a progress counter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "Texturing/src/ProgressCounter.h"
#include "Texturing/src/Timer.h"
#include "util/exception.h"
#include "util/timer.h"

namespace {

// The lines of a text, each without its newline; a text that does not end
// in a newline gets the marker line "<no newline>" last.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each round takes the text up to the next newline and continues behind it, so an empty line
  // yields an empty string. For "a\nb" the result is "a" and the marker; the unfinished "b" itself
  // is not kept.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back("<no newline>");
  return lines;
}

// An event line "name, a, b, c, d": the four numbers, or none when the line
// has another form.
std::vector<unsigned long long> event_numbers(const std::string& line, const std::string& name) {
  if (line.rfind(name + ", ", 0) != 0) return {};
  // Only the name is cut off. The rest, such as ", 1, 2, 3, 4", has a comma before every number,
  // so one loop reads all four alike.
  std::istringstream in(line.substr(name.size()));
  std::vector<unsigned long long> numbers(4);
  for (unsigned long long& n : numbers) {
    char comma = 0;
    if (!(in >> comma >> n) || comma != ',') return {};
  }
  in >> std::ws;
  // Anything after the fourth number other than white space, such as a fifth column, keeps the
  // stream from its end and makes the line invalid.
  return in.eof() ? numbers : std::vector<unsigned long long>{};
}

TEST(Timer, TimingsFileLayout) {
  kestor_test::TempFolder folder;
  // A timer made without a comment records an "Init" event by itself, hence three lines below:
  // header, Init and Start.
  Timer timer;
  timer.measure("Start");
  timer.write_to_file(folder.file("t_timings.csv"));
  const std::vector<std::string> lines = lines_of(folder.read("t_timings.csv"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Event, Absolute clocks, Absolute milliseconds, Relative clocks, Relative milliseconds");
  const std::vector<unsigned long long> init = event_numbers(lines[1], "Init");
  ASSERT_EQ(init.size(), 4u) << lines[1];
  EXPECT_EQ(init[0], init[2]) << "the first event's relative clocks are its absolute ones";
  EXPECT_EQ(init[1], init[3]);
  EXPECT_EQ(event_numbers(lines[2], "Start").size(), 4u) << lines[2];

  const std::vector<Timer::Event>& events = timer.get_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].rel_ms, events[1].abs_ms - events[0].abs_ms);
  EXPECT_EQ(events[1].rel_clocks, events[1].abs_clocks - events[0].abs_clocks);
  EXPECT_THROW(timer.write_to_file(folder.file("no/t.csv")), util::FileException);
  // On Linux this device can be opened but refuses every write for lack of space. Output is
  // buffered, so the error may appear only on flushing and must be checked after that.
  EXPECT_THROW(timer.write_to_file("/dev/full"), util::FileException) << "a failed write is no success";
}

TEST(Timer, CommentComesFirstWithoutInitEvent) {
  kestor_test::TempFolder folder;
  const Timer timer("run 7");
  timer.write_to_file(folder.file("c.csv"));
  EXPECT_EQ(folder.read("c.csv"),
            "#run 7\nEvent, Absolute clocks, Absolute milliseconds, Relative clocks, Relative milliseconds\n");
}

TEST(WallTimer, MeasuresSleeps) {
  const util::WallTimer timer;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One millisecond of slack allows for rounding between clocks. There is no upper limit, since a
  // sleep may last longer on a busy machine.
  EXPECT_GE(timer.get_elapsed(), 19u);
  EXPECT_GE(timer.get_elapsed_sec(), 0.019f);
}

TEST(ProgressCounter, PrintsOneFinalLine) {
  kestor_test::ConsoleCapture capture;
  ProgressCounter counter("\tCalculating face qualities", 250);
  // Stops one step short of the total of 250, so that the step which triggers the output can be
  // checked on its own.
  for (int i = 0; i < 249; ++i) {
    counter.progress();
    counter.inc();
  }
  EXPECT_EQ(capture.text(), "") << "nothing before the last step";
  counter.progress();
  counter.inc();
  // A carriage return, 80 blanks and another return wipe a line shown earlier before the final
  // text is written.
  const std::string head = "\r" + std::string(80, ' ') + "\r\tCalculating face qualities 100%... done. (Took ";
  const std::string text = capture.text();
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  // Ensures that the three closing characters lie behind the head; otherwise the length computed
  // for the seconds would wrap around below zero.
  ASSERT_GE(text.size(), head.size() + 3);
  EXPECT_EQ(text.substr(text.size() - 3), "s)\n") << "one line";
  std::istringstream seconds(text.substr(head.size(), text.size() - head.size() - 3));
  float value = -1.0f;
  seconds >> value;
  // Reaching the end of the stream shows that nothing but the number stands between the head and
  // the closing "s)".
  EXPECT_TRUE(seconds.eof() && value >= 0.0f) << text;
  EXPECT_EQ(counter.get_count(), 250u);
}

}  // namespace

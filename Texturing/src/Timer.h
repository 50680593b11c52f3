// The step times of one texturing run: named events with processor and wall
// milliseconds, written as the run's CSV timings file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/timer.h"

class Timer {
 public:
  struct Event {
    std::string name;
    std::uint64_t abs_clocks;  // processor milliseconds since the timer started
    std::uint64_t abs_ms;      // wall milliseconds since the timer started
    std::uint64_t rel_clocks;  // the same since the previous event
    std::uint64_t rel_ms;
  };

  // Starts both clocks and records the event "Init".
  Timer();
  // Starts both clocks with a comment for the file, without an event.
  explicit Timer(const std::string& comment);

  void measure(const std::string& name);
  // Writes the CSV file (truncating); util::FileException when it cannot be
  // opened or written.
  void write_to_file(const std::string& filename) const;

  const std::vector<Event>& get_events() const { return events; }

 private:
  util::ClockTimer clock_timer;
  util::WallTimer wall_timer;
  std::string comment;
  std::vector<Event> events;
};

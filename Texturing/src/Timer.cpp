/*
 * Records named processor and wall times in measuring order and writes them out as comma-separated
 * rows.
 */
#include "Texturing/src/Timer.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "util/exception.h"

Timer::Timer() { measure("Init"); }

Timer::Timer(const std::string& comment) : comment(comment) {}

void Timer::measure(const std::string& name) {
  const std::uint64_t clocks = clock_timer.get_elapsed();
  const std::uint64_t ms = wall_timer.get_elapsed();
  // The first event has no predecessor, so its relative times equal its absolute ones: wall times
  // of 10 and 25 ms give relative times of 10 and 15.
  Event event{name, clocks, ms, clocks, ms};
  if (!events.empty()) {
    event.rel_clocks = clocks - events.back().abs_clocks;
    event.rel_ms = ms - events.back().abs_ms;
  }
  events.push_back(event);
}

void Timer::write_to_file(const std::string& filename) const {
  std::ofstream out(filename.c_str(), std::ios::out | std::ios::trunc);
  if (!out.good()) throw util::FileException(filename, std::strerror(errno));
  if (!comment.empty()) out << "#" << comment << "\n";
  out << "Event, Absolute clocks, Absolute milliseconds, Relative clocks, Relative milliseconds\n";
  for (const Event& e : events) {
    out << e.name << ", " << e.abs_clocks << ", " << e.abs_ms << ", " << e.rel_clocks << ", " << e.rel_ms << "\n";
  }
  // Closing flushes the buffer, so the check below also catches a write that fails this late.
  out.close();
  if (!out) throw util::FileException(filename, std::strerror(errno));
}

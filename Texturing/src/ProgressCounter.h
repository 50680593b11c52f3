// Progress of a long loop of the texturing: the loop calls progress() at the
// start of each step and inc() at its end; the last step prints one line
// with the loop's duration on standard output.
//
// The percentage lines that a console would show between steps are not
// written: a library has no business writing into its host's terminal, and
// standard output must keep one line per loop.
#pragma once

#include <cstdint>
#include <string>

#include "kestor/Console.h"
#include "util/timer.h"

// Carriage return, 80 blanks, carriage return: wipes a console line before
// the final line is written over it.
inline const std::string& progress_clear() {
  static const std::string clear = "\r" + std::string(80, ' ') + "\r";
  return clear;
}

class ProgressCounter {
 public:
  ProgressCounter(const std::string& task, std::uint64_t max) : task(task), max(max) {}

  // Marks the start of a step (the percentage is not shown, see above).
  void progress() const {}

  // Counts one step; the last one prints task + " 100%... done. (Took " +
  // seconds + "s)".
  void inc() {
    if (++count == max) {
      zarn::printLine(progress_clear(), task, " 100%... done. (Took ", timer.get_elapsed_sec(), "s)");
    }
  }

  std::uint64_t get_count() const { return count; }

 private:
  util::WallTimer timer;
  std::string task;
  std::uint64_t max;
  std::uint64_t count = 0;
};

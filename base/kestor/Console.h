// The one way the library prints a diagnostic line.
//
// Every console line of the plug-in goes through zarn::printLine: it writes the
// pieces to standard output, then a newline, then flushes. Because it writes
// through std::cout, the debug switch (which detaches std::cout's buffer)
// silences every line, and tests capture output by swapping std::cout's buffer.
#pragma once

#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace zarn {

namespace detail {
// Serialises whole lines so that lines printed by several threads never interleave.
inline std::mutex& consoleMutex() {
  static std::mutex m;
  return m;
}
}  // namespace detail

// Prints the pieces, streamed one after the other with default formatting, as one line.
template <typename... Pieces>
void printLine(Pieces&&... pieces) {
  std::ostringstream line;
  (line << ... << std::forward<Pieces>(pieces));
  std::lock_guard<std::mutex> lock(detail::consoleMutex());
  std::cout << line.str() << '\n' << std::flush;
}

}  // namespace zarn

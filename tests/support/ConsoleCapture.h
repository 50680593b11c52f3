// Captures what the library prints to a stream (std::cout unless another is
// given, such as std::cerr) while an instance lives: every console line goes
// through the standard streams, so swapping the stream's buffer is enough.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace kestor_test {

class ConsoleCapture {
 public:
  explicit ConsoleCapture(std::ostream& stream = std::cout) : stream_(stream), previous_(stream.rdbuf(captured_.rdbuf())) {}
  ~ConsoleCapture() { stream_.rdbuf(previous_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text() const { return captured_.str(); }

 private:
  std::ostream& stream_;
  std::ostringstream captured_;
  std::streambuf* previous_;
};

}  // namespace kestor_test

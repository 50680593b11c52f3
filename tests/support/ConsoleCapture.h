// Captures what the library prints to std::cout while an instance lives
// (every console line goes through std::cout, so swapping its buffer is enough).
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace kestor_test {

class ConsoleCapture {
 public:
  ConsoleCapture() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
  ~ConsoleCapture() { std::cout.rdbuf(previous_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

}  // namespace kestor_test

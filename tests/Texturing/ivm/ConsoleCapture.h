// Captures what the library prints to std::cout while an instance lives.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace ivm_test {

class ConsoleCapture {
 public:
  ConsoleCapture() : old_(std::cout.rdbuf(out_.rdbuf())) {}
  ~ConsoleCapture() { std::cout.rdbuf(old_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::streambuf* old_;
};

}  // namespace ivm_test

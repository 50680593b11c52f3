// Captures what is written to the console while an instance lives: standard
// output by default, or standard error for std::cerr and std::clog.
//
// The capture works on the file descriptor, not on the stream's buffer, so it
// takes lines written through the C++ streams and through C stdio alike, from
// any thread and from a library loaded at run time, and swapping it in races
// with no thread that prints.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

namespace kestor_test {

class ConsoleCapture {
 public:
  explicit ConsoleCapture(std::ostream& stream = std::cout)
      : stream_(stream), descriptor_(descriptorOf(stream)), file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("console capture: no temporary file");
    flush();
    saved_ = ::dup(descriptor_);
    ::dup2(::fileno(file_), descriptor_);
  }
  ~ConsoleCapture() {
    restore();
    std::fclose(file_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Everything captured so far; the capture goes on.
  std::string text() const {
    flush();
    std::string all;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n;
    while ((n = ::pread(::fileno(file_), buffer, sizeof buffer, offset)) > 0) {
      all.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return all;
  }

 private:
  static int descriptorOf(const std::ostream& stream) {
    if (&stream == &std::cout) return STDOUT_FILENO;
    if (&stream == &std::cerr || &stream == &std::clog) return STDERR_FILENO;
    throw std::invalid_argument("console capture: only std::cout, std::cerr and std::clog reach the console");
  }
  void flush() const {
    stream_.flush();
    std::fflush(descriptor_ == STDOUT_FILENO ? stdout : stderr);
  }
  void restore() {
    if (saved_ < 0) return;
    flush();
    ::dup2(saved_, descriptor_);
    ::close(saved_);
    saved_ = -1;
  }

  std::ostream& stream_;
  const int descriptor_;
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace kestor_test

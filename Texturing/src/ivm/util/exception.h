// The two exception types of the texturing library: util::Exception for data
// errors, util::FileException for files that cannot be opened, read or written.
#pragma once

#include <exception>
#include <string>

namespace util {

// An error with a message. The exception is itself the message string, so
// callers may append to it or compare it like a string.
class Exception : public std::exception, public std::string {
 public:
  explicit Exception(const std::string& message) : std::string(message) {}
  Exception(const std::string& message, const std::string& more) : std::string(message + more) {}
  Exception(const std::string& message, const char* more) : std::string(message) {
    if (more != nullptr) append(more);
  }
  ~Exception() noexcept override = default;

  const char* what() const noexcept override { return c_str(); }
};

// A file error: the message is the system's reason alone, the file name is
// kept beside it.
class FileException : public Exception {
 public:
  FileException(const std::string& filename, const char* reason)
      : Exception(reason != nullptr ? reason : ""), filename(filename) {}
  ~FileException() noexcept override = default;

  std::string filename;
};

}  // namespace util

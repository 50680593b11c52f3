// Small string helpers of the texturing library: ends of strings, ASCII case
// changes and stream-based conversions to and from numbers.
#pragma once

#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>

namespace util {
namespace string {

// The last min(n, length) characters of s.
inline std::string right(const std::string& s, std::size_t n) {
  return n >= s.size() ? s : s.substr(s.size() - n);
}

// Copy of s with a-z changed to A-Z; every other byte stays.
inline std::string uppercase(const std::string& s) {
  std::string result(s);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// Copy of s with A-Z changed to a-z; every other byte stays.
inline std::string lowercase(const std::string& s) {
  std::string result(s);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Reads one value of T from s by stream extraction, starting from 0. With
// strict, the whole string must be consumed without a stream error, else
// std::invalid_argument "Invalid string conversion: " + s; without it, what
// was read (0 when nothing could be) is returned.
template <typename T>
T convert(const std::string& s, bool strict = true) {
  std::istringstream stream(s);
  T value = T();
  stream >> value;
  if (strict && (stream.fail() || !stream.eof())) {
    throw std::invalid_argument("Invalid string conversion: " + s);
  }
  return value;
}

// The value written with default stream formatting.
template <typename T>
std::string get(const T& value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

// The value written with stream precision digits.
template <typename T>
std::string get_digits(const T& value, int digits) {
  std::ostringstream stream;
  stream.precision(digits);
  stream << value;
  return stream.str();
}

}  // namespace string
}  // namespace util

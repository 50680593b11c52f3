// Labeling files: the elements of a vector as raw bytes in memory order
// (little-endian), nothing else.
#pragma once

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "util/exception.h"

template <typename T>
void vector_to_file(const std::string& filename, const std::vector<T>& vector) {
  std::ofstream out(filename.c_str(), std::ios::binary);
  if (!out.good()) throw util::FileException(filename, std::strerror(errno));
  if (!vector.empty()) {
    out.write(reinterpret_cast<const char*>(vector.data()), static_cast<std::streamsize>(vector.size() * sizeof(T)));
  }
  out.close();
  if (!out) throw util::FileException(filename, std::strerror(errno));
}

// As many whole elements as the file holds; trailing bytes that do not
// fill an element are ignored.
template <typename T>
std::vector<T> vector_from_file(const std::string& filename) {
  std::ifstream in(filename.c_str(), std::ios::binary);
  if (!in.good()) throw util::FileException(filename, std::strerror(errno));
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0) throw util::FileException(filename, std::strerror(errno));
  std::vector<T> vector(static_cast<std::size_t>(length) / sizeof(T));
  if (!vector.empty()) {
    in.read(reinterpret_cast<char*>(vector.data()), static_cast<std::streamsize>(vector.size() * sizeof(T)));
  }
  if (!in) throw util::FileException(filename, std::strerror(errno));
  return vector;
}

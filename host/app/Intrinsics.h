// Pinhole camera intrinsics as the host reads them from its command line or a file.
#pragma once

#include <cstddef>
#include <string>

namespace kestorhost {

struct CameraIntrinsics {
  float fx = 0;
  float fy = 0;
  float cx = 0;
  float cy = 0;
};

// Parses "fx,fy,cx,cy": exactly four comma-separated numbers.
// Throws HostError naming the problem when the text is malformed or a value
// is not a finite positive number.
CameraIntrinsics parseIntrinsicsList(const std::string& text);

// Reads a file whose content is "fx fy cx cy": exactly four numbers separated
// by white space (on one line; surrounding blank space is allowed). Only a
// regular file of at most kMaxIntrinsicsFileBytes is read: a device, a FIFO
// or a huge file given by mistake is refused instead of read whole.
// Throws HostError when the file cannot be read or its content is invalid.
constexpr std::size_t kMaxIntrinsicsFileBytes = 4096;
CameraIntrinsics readIntrinsicsFile(const std::string& path);

}  // namespace kestorhost

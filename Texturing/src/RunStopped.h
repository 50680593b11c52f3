// A texturing run that must stop before it writes anything (an invalid
// camera file, no usable view): the message has already gone to the error
// stream when this is thrown, and only the texturing entry point catches it,
// which then returns normally so the mesh build carries on.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tex {

class RunStopped : public std::runtime_error {
 public:
  explicit RunStopped(const std::string& reason) : std::runtime_error(reason) {}
};

// Writes each line to the error stream and throws RunStopped with the first.
[[noreturn]] void stop_run(const std::vector<std::string>& lines);

}  // namespace tex

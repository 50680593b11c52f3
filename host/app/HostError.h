// Failures the host reports to its user: one line on standard error and a non-zero exit.
#pragma once

#include <stdexcept>
#include <string>

namespace kestorhost {

// A problem with the input, the output path or the plug-in; the run stops.
class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

// A malformed command line; the usage text follows the message.
class UsageError : public HostError {
 public:
  explicit UsageError(const std::string& message) : HostError(message) {}
};

}  // namespace kestorhost

// How an internal error stops one solver run without touching the process.
//
// The places that find an error the run cannot go on from (a failed child
// allocation, a node above the minimum depth, an unreadable sample file, ...)
// print their line and throw SolverStop. PoissonReconstruction::reconstruct
// catches it like any standard exception, so the run reports failure and the
// next run starts from a clean state.
#pragma once

#include <stdexcept>
#include <string>

namespace poisson {

class SolverStop : public std::runtime_error {
 public:
  explicit SolverStop(const std::string& what) : std::runtime_error(what) {}
};

// Prints the formatted line to the error stream, then throws SolverStop.
[[noreturn]] void StopRun(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints a "[WARNING]" style line to the error stream; the run goes on.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace poisson

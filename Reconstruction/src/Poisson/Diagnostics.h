// The solver's diagnostics: the formatted progress printer and the process
// memory figure.
//
// DumpOutput writes formatted text to a diagnostics file when one is named and
// to standard output when echoing is on. Both settings belong to the current
// run: each run sets them when it starts (see PoissonReconstruction), so a
// verbose run does not leave later runs echoing.
#pragma once

#include <cstdint>
#include <string>

namespace poisson {

struct DiagnosticsSettings {
  std::string outputFile;  // appended to when not empty
  bool echoStdout = false;
};

// The settings DumpOutput reads; reset by every run.
DiagnosticsSettings& Diagnostics();

void DumpOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As DumpOutput, and also formats into buffer (of bufferSize bytes) without
// one trailing newline.
void DumpOutput2(char* buffer, size_t bufferSize, const char* format, ...) __attribute__((format(printf, 3, 4)));

struct MemoryInfo {
  // Virtual memory size of the process in bytes from "/proc/self/stat", 0
  // when that file cannot be read.
  static uint64_t Usage();
  // Peak resident set size in bytes ("VmHWM" of "/proc/self/status"), 0 when
  // unknown. Used by the benchmarks and the command-line tool.
  static uint64_t PeakResident();
};

}  // namespace poisson

/*
 * Sends formatted progress text to the file and the standard output chosen in one process-wide
 * settings object, writes warnings and fatal messages to standard error, and reads memory figures
 * from /proc. DumpOutput and DumpOutput2 share dumpV; StopRun ends a run by throwing SolverStop.
 */
#include "Reconstruction/src/Poisson/Diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

DiagnosticsSettings& Diagnostics() {
  static DiagnosticsSettings settings;
  return settings;
}

namespace {

void dumpV(const char* format, va_list args) {
  const DiagnosticsSettings& s = Diagnostics();
  if (!s.outputFile.empty()) {
    // The file is opened and closed on each call, so no text stays buffered between calls; a file
    // that cannot be opened is skipped without a message.
    if (FILE* f = std::fopen(s.outputFile.c_str(), "a")) {
      va_list copy;
      // vfprintf uses up its argument list, so each output gets its own copy.
      va_copy(copy, args);
      std::vfprintf(f, format, copy);
      va_end(copy);
      std::fclose(f);
    }
  }
  if (s.echoStdout) {
    va_list copy;
    va_copy(copy, args);
    std::vprintf(format, copy);
    va_end(copy);
    std::fflush(stdout);
  }
}

}  // namespace

void DumpOutput(const char* format, ...) {
  va_list args;
  va_start(args, format);
  dumpV(format, args);
  va_end(args);
}

void DumpOutput2(char* buffer, size_t bufferSize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  dumpV(format, args);
  va_end(args);
  if (buffer && bufferSize) {
    va_start(args, format);
    std::vsnprintf(buffer, bufferSize, format, args);
    va_end(args);
    const size_t n = std::strlen(buffer);
    if (n && buffer[n - 1] == '\n') buffer[n - 1] = 0;
  }
}

void StopRun(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // A longer message is cut to 1023 characters, in the output as well as in the exception.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, stderr);
  std::fflush(stderr);
  throw SolverStop(line);
}

void Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

uint64_t MemoryInfo::Usage() {
  std::ifstream in("/proc/self/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return 0;
  // The command name (field 2) may hold blanks and parentheses: count the
  // fields after its last ')'. Field 3 is the first one there, so the virtual
  // size (field 23) is the 21st.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 0; i < 21; i++)
    if (!(fields >> field)) return 0;
  return std::strtoull(field.c_str(), nullptr, 10);
}

uint64_t MemoryInfo::PeakResident() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The kernel gives the figure in units of 1024 bytes after the six characters of the label;
    // strtoull skips the blanks and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace poisson

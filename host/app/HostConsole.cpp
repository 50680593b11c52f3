/*
 * Writes each line through C stdio and flushes it at once, so lines show up as they happen.
 */
#include "HostConsole.h"

#include <cstdio>

namespace kestorhost {

void printResultLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void printErrorLine(const std::string& message) {
  std::fprintf(stderr, "kestor_host: %s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace kestorhost

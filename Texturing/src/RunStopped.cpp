/*
 * Prints the lines before throwing; an empty list prints nothing and gives an empty reason.
 */
#include "Texturing/src/RunStopped.h"

#include <iostream>

namespace tex {

void stop_run(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::cerr << line << std::endl;
  throw RunStopped(lines.empty() ? std::string() : lines.front());
}

}  // namespace tex

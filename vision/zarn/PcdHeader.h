// Header of an ASCII PCD point-cloud file with x, y, z and packed rgb fields.
#pragma once

#include <sstream>

namespace zarn {

// Appends the eleven header lines for `count` points, each ended by "\n".
// The point lines that follow are the caller's.
void savePCDHeader(std::stringstream& out, int count);

}  // namespace zarn

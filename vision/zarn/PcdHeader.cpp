/*
 * Writes the count as both WIDTH and POINTS with HEIGHT 1, so 250 points form one row and need 250
 * following lines.
 */
#include "vision/zarn/PcdHeader.h"

namespace zarn {

void savePCDHeader(std::stringstream& out, int count) {
  out << "# .PCD v0.7 - Point Cloud Data file format\n"
      << "VERSION 0.7\n"
      << "FIELDS x y z rgb\n"
      << "SIZE 4 4 4 4\n"
      << "TYPE F F F F\n"
      << "COUNT 1 1 1 1\n"
      << "WIDTH " << count << "\n"
      << "HEIGHT 1\n"
      << "VIEWPOINT 0 0 0 1 0 0 0\n"
      << "POINTS " << count << "\n"
      << "DATA ascii\n";
}

}  // namespace zarn

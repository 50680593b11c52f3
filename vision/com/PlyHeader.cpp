#include "vision/com/PlyHeader.h"

namespace ormo {
namespace com {

namespace {
// The property lines keep their trailing blanks: readers of these files have
// always seen them so.
void writePositionAndColour(int vertexCount, std::ofstream& out, bool withColour) {
  out << "ply\n"
      << "format ascii 1.0\n"
      << "element vertex " << vertexCount << "\n"
      << "property float x \n"
      << "property float y \n"
      << "property float z \n";
  if (withColour) {
    out << "property uchar red  \n"
        << "property uchar green  \n"
        << "property uchar blue  \n";
  }
}
}  // namespace

void writePlyHeader(int vertexCount, std::ofstream& out, bool withColour) {
  writePositionAndColour(vertexCount, out, withColour);
  out << "end_header\n";
}

void writePlyHeaderNormal(int vertexCount, std::ofstream& out) {
  writePositionAndColour(vertexCount, out, true);
  out << "property float nx  \n"
      << "property float ny  \n"
      << "property float nz  \n"
      << "property float curvature  \n"
      << "element camera 1  \n"
      << "end_header\n";
}

}  // namespace com
}  // namespace ormo

// ASCII PLY 1.0 headers for point-cloud files.
#pragma once

#include <fstream>

namespace ormo {
namespace com {

// Writes the header of `vertexCount` vertices with float x, y, z and, when
// `withColour` is set, uchar red, green, blue properties. Each line ends with
// "\n"; the stream is not flushed.
void writePlyHeader(int vertexCount, std::ofstream& out, bool withColour);

// Writes the header of vertices with position, colour, normal and curvature,
// followed by one camera element.
void writePlyHeaderNormal(int vertexCount, std::ofstream& out);

}  // namespace com
}  // namespace ormo

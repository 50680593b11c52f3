// The scan's mesh as the plug-in reads it out, written as an ASCII PLY file
// with per-vertex colours.
#pragma once

#include <string>
#include <vector>

namespace kestorhost {

// The read-out arrays: 3 floats per vertex, 1 float per triangle corner,
// 3 floats per colour (channels 0 to 255, as the read-out gives them).
struct MeshReadout {
  std::vector<float> vertices;
  std::vector<float> indices;
  std::vector<float> colours;

  std::size_t vertexCount() const { return vertices.size() / 3; }
  std::size_t triangleCount() const { return indices.size() / 3; }
};

// Writes path as PLY: "x y z red green blue" per vertex (colours rounded and
// clamped to 0-255; black where the read-out has fewer colours than
// vertices) and one "3 a b c" face per triangle. A triangle naming a vertex
// outside the list is left out. Throws HostError when the file cannot be
// written.
void writeMeshPly(const std::string& path, const MeshReadout& mesh);

}  // namespace kestorhost

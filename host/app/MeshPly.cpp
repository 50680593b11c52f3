/*
 * Writes a mesh as ASCII PLY: it first gathers the triangles whose three corners are valid, then
 * writes header, vertices and faces. The filtering has to come first because the header states the
 * face count ahead of the data. Vertices are all kept, so the indices need no renumbering.
 */
#include "MeshPly.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "HostError.h"

namespace kestorhost {

namespace {

// Clamps before rounding: 254.6 gives 255 and 300 gives 255, but an infinity gives 0, like NaN.
int channel(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

// Indices arrive as floats. With 4 vertices, 3 passes while 4, -1 and 1.5 are refused; out is
// written only on success.
bool validIndex(float f, std::size_t count, long& out) {
  if (!std::isfinite(f) || f < 0 || f != std::floor(f) || f >= static_cast<float>(count)) return false;
  out = static_cast<long>(f);
  return true;
}

}  // namespace

void writeMeshPly(const std::string& path, const MeshReadout& mesh) {
  const std::size_t n = mesh.vertexCount();
  std::vector<long> faces;
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    long v[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) ok = ok && validIndex(mesh.indices[3 * t + k], n, v[k]);
    if (ok) faces.insert(faces.end(), v, v + 3);
  }
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) throw HostError("cannot write the mesh file " + path);
  out << "ply\nformat ascii 1.0\ncomment the scan's mesh\n";
  out << "element vertex " << n << "\nproperty float x\nproperty float y\nproperty float z\n";
  out << "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  out << "element face " << faces.size() / 3 << "\nproperty list uchar int vertex_indices\nend_header\n";
  char line[160];
  for (std::size_t i = 0; i < n; ++i) {
    int c[3] = {0, 0, 0};
    // Vertex i needs colour entries up to 3i + 2: with 5 entries, vertex 0 is coloured and vertex
    // 1 stays black.
    if (3 * i + 2 < mesh.colours.size())
      for (int k = 0; k < 3; ++k) c[k] = channel(mesh.colours[3 * i + k]);
    // Nine significant digits are enough to read the same float back.
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g %d %d %d\n", mesh.vertices[3 * i], mesh.vertices[3 * i + 1],
                  mesh.vertices[3 * i + 2], c[0], c[1], c[2]);
    out << line;
  }
  for (std::size_t f = 0; f < faces.size(); f += 3)
    out << "3 " << faces[f] << ' ' << faces[f + 1] << ' ' << faces[f + 2] << '\n';
  // Flushing first brings a late write error, such as a full disk, into the stream state tested
  // next.
  out.flush();
  if (!out) throw HostError("cannot write the mesh file " + path);
}

}  // namespace kestorhost

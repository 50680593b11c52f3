// The host's PLY file of the read-out mesh: header, vertices with their
// colours, faces, and the read-out's odd entries.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "HostError.h"
#include "MeshPly.h"

namespace {

using kestorhost::MeshReadout;

// A file that can't be opened yields an empty string, so the checks on its text then fail instead
// of crashing.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string tempPath(const char* name) { return testing::TempDir() + name; }

TEST(MeshPly, WritesVerticesColoursAndFaces) {
  MeshReadout mesh;
  mesh.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 1, 1, 1};
  mesh.indices = {0, 1, 2, 2, 1, 3};
  // Colours are floats, three per vertex, and must come out as bytes: 127.6 rounds to 128, 300 is
  // held at 255, and -4 and NaN both become 0, so the last vertex ends in 255 0 0.
  mesh.colours = {255, 0, 0, 0, 127.6f, 0, 0, 0, 255, 300, -4, std::nanf("")};
  const std::string path = tempPath("mesh_colours.ply");
  kestorhost::writeMeshPly(path, mesh);
  const std::string expected =
      "ply\nformat ascii 1.0\ncomment the scan's mesh\nelement vertex 4\nproperty float x\nproperty float y\n"
      "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face 2\n"
      "property list uchar int vertex_indices\nend_header\n"
      "0 0 0 255 0 0\n1 0 0 0 128 0\n0 1 0.5 0 0 255\n1 1 1 255 0 0\n3 0 1 2\n3 2 1 3\n";
  EXPECT_EQ(readFile(path), expected);
}

TEST(MeshPly, LeavesOutBadTrianglesAndBlackensMissingColours) {
  MeshReadout mesh;
  mesh.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Indices are floats too. Of the four triples the first is usable: 3 is past the last vertex (0
  // to 2), -1 is negative and 0.5 is not a whole number, hence one face in the header.
  mesh.indices = {0, 1, 2, 0, 1, 3, 0, -1, 2, 0.5f, 1, 2};
  const std::string path = tempPath("mesh_bad.ply");
  kestorhost::writeMeshPly(path, mesh);
  const std::string text = readFile(path);
  EXPECT_NE(text.find("element face 1\n"), std::string::npos);
  // No colours were given, so the first vertex is written with its position followed by black.
  EXPECT_NE(text.find("0 0 0 0 0 0\n"), std::string::npos);
  EXPECT_NE(text.find("\n3 0 1 2\n"), std::string::npos);
}

TEST(MeshPly, EmptyMeshIsAValidFileAndAnUnwritablePathThrows) {
  const std::string path = tempPath("mesh_empty.ply");
  kestorhost::writeMeshPly(path, MeshReadout());
  EXPECT_NE(readFile(path).find("element vertex 0\n"), std::string::npos);
  EXPECT_THROW(kestorhost::writeMeshPly("/nonexistent-folder/x/mesh.ply", MeshReadout()), kestorhost::HostError);
}

}  // namespace

// PLY meshes written and read back in every format, hostile files refused
// without a crash, and the command-line helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "Reconstruction/src/Poisson/CmdLineParser.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"
#include "Reconstruction/src/Poisson/PlyPolygons.h"
#include "Reconstruction/src/Poisson/PointStream.h"
#include "Reconstruction/src/Poisson/SolverError.h"

namespace {

using namespace poisson;

// The common prefix keeps these files apart from others in the shared temporary directory. The
// extension is left to the caller, since some tests pass names without one.
std::string tempPath(const std::string& name) { return ::testing::TempDir() + "poisson_ply_" + name; }

// Binary mode keeps the bytes as given. The stream closes on return, so a reader opened afterwards
// sees the complete file.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Two points are stored in core and two out of core. A polygon corner is an index within one of
// these groups plus a flag that is true for in core. In the file the out-of-core points follow the
// in-core ones, so their indices grow by 2: {0, true}, {1, false}, {0, false}, {1, true} becomes
// 0, 3, 2, 1.
CoredVectorMeshData sampleMesh() {
  CoredVectorMeshData mesh;
  mesh.inCorePoints.push_back(PlyValueVertex<float>(Point3D<float>(0, 0, 0), 1.5f));
  mesh.inCorePoints.push_back(PlyValueVertex<float>(Point3D<float>(1, 0, 0), 2.5f));
  mesh.addOutOfCorePoint(PlyValueVertex<float>(Point3D<float>(0, 1, 0), 3.5f));
  // The one negative value, and the last vertex in the file; the tests look it up as vertices[3].
  mesh.addOutOfCorePoint(PlyValueVertex<float>(Point3D<float>(0, 0, 1), -4.25f));
  mesh.addPolygon({{0, true}, {1, true}, {0, false}});
  mesh.addPolygon({{0, true}, {1, false}, {0, false}, {1, true}});
  return mesh;
}

TEST(Ply, PolygonMeshRoundTripsInEveryFormat) {
  for (int type : {PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE}) {
    CoredVectorMeshData mesh = sampleMesh();
    const std::string path = tempPath("mesh" + std::to_string(type));
    XForm4x4 shift = XForm4x4::Identity();
    // The translation lies in the fourth row of the matrix, so this moves x by 10. Vertex 0 is
    // read back at x = 10, while vertex 2 keeps y = 1.
    shift.coords[3][0] = 10;
    // Writer and reader return 1 for success and 0 for failure. Both are given the same name
    // without an extension here.
    ASSERT_EQ(PlyWritePolygons<PlyValueVertex<float>>(path.c_str(), &mesh, type, {"made by a test"}, shift), 1);
    std::vector<PlyValueVertex<float>> vertices;
    std::vector<std::vector<int>> polygons;
    std::vector<std::string> comments;
    int fileType = 0;
    // One flag per requested property, so the size must match the 4 passed below. The array starts
    // uninitialised and relies on the reader to set each entry.
    bool flags[4];
    ASSERT_EQ(PlyReadPolygons(path.c_str(), vertices, polygons, PlyValueVertex<float>::Properties, 4, fileType,
                              comments, flags),
              1)
        << "type " << type;
    EXPECT_EQ(fileType, type);
    // Fatal, as the checks below index up to vertices[3].
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_EQ(vertices[0].point[0], 10.f);
    EXPECT_EQ(vertices[3].value, -4.25f);
    EXPECT_EQ(vertices[2].point[1], 1.f);
    ASSERT_EQ(polygons.size(), 2u);
    // The corner {0, false} has turned into 2, the first index after the two in-core points.
    EXPECT_EQ(polygons[0], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(polygons[1], (std::vector<int>{0, 3, 2, 1}));
    EXPECT_EQ(comments, std::vector<std::string>{"made by a test"});
    for (bool f : flags) EXPECT_TRUE(f);
  }
}

TEST(Ply, NameWithoutExtensionOpensTheFileWithIt) {
  CoredVectorMeshData mesh = sampleMesh();
  const std::string base = tempPath("named");
  ASSERT_EQ(PlyWritePolygons<PlyValueVertex<float>>(base.c_str(), &mesh, PLY_ASCII, {}, XForm4x4::Identity()), 1);
  // The extension is added exactly once: the file with .ply exists and the one with .ply.ply does
  // not.
  EXPECT_TRUE(std::ifstream(base + ".ply").good());
  EXPECT_FALSE(std::ifstream(base + ".ply.ply").good());
  std::vector<PlyValueVertex<float>> vertices;
  std::vector<std::vector<int>> polygons;
  std::vector<std::string> comments;
  int fileType;
  EXPECT_EQ(PlyReadPolygons((base + ".ply").c_str(), vertices, polygons, PlyValueVertex<float>::Properties, 4,
                            fileType, comments),
            1);
}

// A small mesh fits the stream's buffer: only its flush meets the full disk.
TEST(Ply, WriteToAFullDiskFails) {
  // The name already ends in .ply, so the writer opens the link itself and does not create a
  // different file beside it.
  const std::string path = tempPath("full.ply");
  // symlink fails if the name exists, so a link left by an interrupted run has to go first.
  // Removing it affects the link, not the device.
  std::remove(path.c_str());
  // Linux lets /dev/full be opened for writing but fails the writes with a "no space" error, which
  // stands in for a full disk.
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  for (int type : {PLY_ASCII, PLY_BINARY_LE}) {
    CoredVectorMeshData mesh = sampleMesh();
    EXPECT_EQ(PlyWritePolygons<PlyValueVertex<float>>(path.c_str(), &mesh, type, {}, XForm4x4::Identity()), 0)
        << "type " << type;
  }
  std::remove(path.c_str());
}

TEST(Ply, HostileFilesAreRefused) {
  // A valid header for three vertices of four floats and one face. Cases built on it differ from a
  // readable file in their body alone, so a refusal comes from the data and not from the header.
  const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\nproperty float value\nelement face 1\n"
                             "property list uchar int vertex_indices\nend_header\n";
  // With these three vertices the valid face indices are 0 to 2, which puts both 7 and -1 out of
  // range.
  const std::string vertices = "0 0 0 1\n1 0 0 1\n0 1 0 1\n";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"no magic word", "plx\nformat ascii 1.0\nend_header\n"},
      {"format line of two words", "ply\nformat ascii\nend_header\n"},
      {"unknown format", "ply\nformat hexadecimal 1.0\nend_header\n"},
      {"no end of header", "ply\nformat ascii 1.0\nelement vertex 1\n"},
      {"count larger than the file",
       "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\nend_header\n"},
      {"negative count", "ply\nformat ascii 1.0\nelement vertex -5\nproperty float x\nend_header\n"},
      {"float list count", "ply\nformat ascii 1.0\nelement face 1\nproperty list float int vertex_indices\nend_header\n3 0 1 2\n"},
      {"face index past the vertices", header + vertices + "3 0 1 7\n"},
      {"negative face index", header + vertices + "3 0 -1 2\n"},
      {"list longer than its line", header + vertices + "200 0 1 2\n"},
      {"truncated vertices", header + "0 0 0 1\n"},
      {"garbage numbers", header + "a b c d\n1 0 0 1\n0 1 0 1\n3 0 1 2\n"},
      {"very long header line", "ply\nformat ascii 1.0\ncomment " + std::string(100000, 'x') + "\nelement vertex 1\n"
                                "property float x\nend_header\n"},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath("hostile.ply");
    // Opening for output truncates, so nothing of the previous case remains under the shared name.
    writeFile(path, c.bytes);
    // The containers are new for each case, so results of one read cannot carry over to the next.
    std::vector<PlyValueVertex<float>> v;
    std::vector<std::vector<int>> p;
    std::vector<std::string> comments;
    int fileType;
    // Captured to keep the messages out of the test log; the text is dropped and the return value
    // alone decides.
    testing::internal::CaptureStderr();
    const int ok = PlyReadPolygons(path.c_str(), v, p, PlyValueVertex<float>::Properties, 4, fileType, comments);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, 0) << c.name;
  }
  // A binary face list whose count claims more indices than the file holds.
  std::string bin = "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list int int vertex_indices\nend_header\n";
  // 2^30 indices of four bytes would take 4 GiB, while the file has eight bytes after the count,
  // room for two. The reader has to refuse without relying on the claimed size.
  const int32_t huge = 1 << 30;
  // Copies the count in the byte order of the host, which agrees with the header on a
  // little-endian machine. Elsewhere it would read as 64, still more than the two indices present.
  bin.append(reinterpret_cast<const char*>(&huge), 4);
  bin.append(8, '\0');
  writeFile(tempPath("hostile_bin.ply"), bin);
  std::vector<PlyValueVertex<float>> v;
  std::vector<std::vector<int>> p;
  std::vector<std::string> comments;
  int fileType;
  testing::internal::CaptureStderr();
  EXPECT_EQ(PlyReadPolygons(tempPath("hostile_bin.ply").c_str(), v, p, PlyValueVertex<float>::Properties, 4, fileType,
                            comments),
            0);
  testing::internal::GetCapturedStderr();
}

TEST(Ply, OrientedPointStreamReadsVerticesAndReportsMissingOnes) {
  const std::string good = tempPath("points.ply");
  writeFile(good,
            "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
            "property float nx\nproperty float ny\nproperty float nz\nend_header\n1 2 3 0 0 1\n4 5 6 1 0 0\n");
  // The constructor opens the file and looks for the vertex properties; the error cases below
  // expect it to throw before a point is requested.
  PLYPointStream<float> s(good.c_str());
  Point3D<float> p, n;
  ASSERT_TRUE(s.nextPoint(p, n));
  // Position comes from the first three columns and the normal from the last three: the first row
  // gives p[2] = 3, the second n[0] = 1.
  EXPECT_EQ(p[2], 3.f);
  ASSERT_TRUE(s.nextPoint(p, n));
  EXPECT_EQ(n[0], 1.f);
  // The end of the data is reported by the return value, not by an exception.
  EXPECT_FALSE(s.nextPoint(p, n));

  struct Case {
    const char* name;
    std::string bytes;
    // Text that must appear somewhere in the error output; other output around it is accepted.
    const char* line;
  } cases[] = {
      {"no normal", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
                    "end_header\n1 2 3\n",
       "[ERROR] Failed to find property in ply file: nx\n"},
      {"no vertices", "ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n",
       "[ERROR] Could not find vertices in ply file\n"},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath("points_bad.ply");
    writeFile(path, c.bytes);
    testing::internal::CaptureStderr();
    // EXPECT_THROW catches the exception, so the capture started above is still ended by the next
    // statement.
    EXPECT_THROW(PLYPointStream<float> bad(path.c_str()), SolverStop) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << c.name << ": " << err;
  }
}

TEST(CmdLine, ParsesOptionsAndSkipsUnknownOnes) {
  // The second argument is the default, which remains in value when the option is absent or
  // incomplete; set tells whether a value was taken.
  cmdLineInt depth("depth", 8);
  cmdLineFloat scale("scale", 1.1f);
  cmdLineString out("out");
  cmdLineReadable verbose("verbose");
  // Consumes two words, here a and b.
  cmdLineStrings pair("pair", 2);
  // Pointers to the common base type. The parser writes its results into the objects above, and
  // the possible options are listed in this order.
  cmdLineReadable* all[] = {&depth, &scale, &out, &verbose, &pair};
  // Eleven words with no program name in front, so parsing begins at --depth. The stray word and
  // the unknown option stand before --out to show that parsing continues past them.
  const char* argv[] = {"--depth", "9", "stray", "--unknown", "--out", "grid.bin", "--verbose", "--pair", "a", "b",
                        "--scale"};
  testing::internal::CaptureStderr();
  // The cast satisfies a char** parameter; the words are string literals, so the parser must not
  // modify them.
  cmdLineParse(11, const_cast<char**>(argv), 5, all, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(depth.set);
  EXPECT_EQ(depth.value, 9);
  EXPECT_EQ(out.value, "grid.bin");
  EXPECT_TRUE(verbose.set);
  EXPECT_EQ(pair.values[1], "b");
  EXPECT_FALSE(scale.set);  // no value left
  EXPECT_FLOAT_EQ(scale.value, 1.1f);
  EXPECT_NE(err.find("invalid option: stray\n  options must start with a '--'"), std::string::npos);
  EXPECT_NE(err.find("invalid option: --unknown\npossible options are:\n  depth\n"), std::string::npos);
}

TEST(CmdLine, FileNameHelpers) {
  std::string ext;
  // Null and empty names are refused instead of being read. Otherwise the extension is the text
  // after the last dot, a name with no dot counts as its own extension, and dots with nothing
  // after them give false.
  EXPECT_FALSE(GetFileExtension(nullptr, ext));
  EXPECT_FALSE(GetFileExtension("", ext));
  ASSERT_TRUE(GetFileExtension("scan.points.ply", ext));
  EXPECT_EQ(ext, "ply");
  ASSERT_TRUE(GetFileExtension("plain", ext));
  EXPECT_EQ(ext, "plain");
  EXPECT_FALSE(GetFileExtension("...", ext));
  // A backslash separates directories here too, whatever platform the test runs on.
  EXPECT_EQ(GetLocalFileName("C:\\scans\\cloud.ply"), "cloud.ply");
  std::vector<std::string> words;
  EXPECT_FALSE(ReadWords("/nonexistent/words.txt", words));
}

}  // namespace

namespace {

// Goes through the wrapper class instead of the free functions, with a second object for loading,
// so nothing held by the saving object can make the checks pass.
TEST(Ply, WrapperMeshSavesAndLoadsBack) {
  poisson::PoissonReconstruction pr;
  poisson::CoredVectorMeshData& mesh = pr.reconstructionVar().mesh;
  mesh = sampleMesh();
  pr.reconstructionVar().transform = poisson::XForm4x4::Identity();
  const std::string path = tempPath("wrapper.ply");
  ASSERT_TRUE(pr.savePLYMesh(path, false));
  poisson::PoissonReconstruction back;
  back.reconstructionVar().transform = poisson::XForm4x4::Identity();
  // The empty name is refused, and the same object must then still be able to load a proper file.
  EXPECT_FALSE(back.loadPLYMesh(""));
  ASSERT_TRUE(back.loadPLYMesh(path));
  // The loaded mesh is in the internal reconstruction state; this call comes before vertices and
  // polygons are looked at.
  back.storeMesh();
  ASSERT_EQ(back.vertices.size(), 4u);
  EXPECT_EQ(back.vertices[3].value, -4.25f);
  ASSERT_EQ(back.polygons.size(), 2u);
  // The in-core and out-of-core corners of the sample arrive as plain indices, as in the round
  // trip above.
  EXPECT_EQ(back.polygons[1], (std::vector<int>{0, 3, 2, 1}));
}

}  // namespace

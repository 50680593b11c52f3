// Points, matrices, index arithmetic, the in-memory mesh and the sample streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "Reconstruction/src/Poisson/CoredMeshData.h"
#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "Reconstruction/src/Poisson/Geometry.h"
#include "Reconstruction/src/Poisson/PointStream.h"
#include "Reconstruction/src/Poisson/SolverError.h"

namespace {

using namespace poisson;

// Checks the basic value types, the mesh buffer, the sample streams and the diagnostic output on
// small inputs whose results can be worked out by hand. The file-based tests write their input
// under the test temp directory, through one path helper, and then read it back. Counting goes
// through the base stream type, so the text and binary tests share one loop, and a second pass
// over a stream needs a reset first. The dump test changes the shared Diagnostics() settings and
// leaves echo off and the file name empty when it is done.
std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "poisson_" + name;
}

TEST(BasicTypes, LengthCrossProductAndBinaryTreeIndices) {
  EXPECT_DOUBLE_EQ(Length(Point3D<float>(3, 4, 0)), 5.0);
  Point3D<float> c;
  CrossProduct(Point3D<float>(1, 0, 0), Point3D<float>(0, 1, 0), c);
  EXPECT_EQ(c[2], 1.f);
  int d, o;
  BinaryNode::DepthAndOffset(0, d, o);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(o, 0);
  // Indices run level by level, with depth d starting at 2^d - 1. Depth 2 therefore covers 3 to 6,
  // and index 5 is its offset 2.
  BinaryNode::DepthAndOffset(5, d, o);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(o, 2);
  for (int idx = 0; idx < 2000; idx++) {
    BinaryNode::DepthAndOffset(idx, d, o);
    EXPECT_EQ(BinaryNode::Index(d, o), idx);
    // The round trip alone would accept a wrong split that Index happens to undo; this bound ties
    // the offset to the 2^d cells of its depth.
    EXPECT_LT(o, 1 << d);
  }
}

TEST(BasicTypes, MatrixInversesAndTransformOfAPoint) {
  const XForm4x4 I = XForm4x4::Identity();
  const XForm4x4 Ii = I.inverse();
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) EXPECT_FLOAT_EQ(Ii.coords[c][r], c == r ? 1.f : 0.f);
  XForm4x4 T = I;
  // Coords are addressed column first, so column 3 holds the translation and the origin must map
  // to (1, 2, 3).
  T.coords[3][0] = 1, T.coords[3][1] = 2, T.coords[3][2] = 3;
  const Point3D<float> p = T * Point3D<float>();
  EXPECT_EQ(p[0], 1.f);
  EXPECT_EQ(p[1], 2.f);
  EXPECT_EQ(p[2], 3.f);

  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1, 1);
  XForm4x4 M;
  // Adding 3 puts the diagonal between 2 and 4 while the other entries stay within -1 and 1, which
  // favours a well-conditioned matrix.
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) M.coords[c][r] = u(rng) + (c == r ? 3.f : 0.f);
  const XForm4x4 Mi = M.inverse();
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) {
      double v = 0;
      // Entry (r, c) of M * Mi, with the column as first subscript. Summing in double leaves the
      // rounding of the float inverse as the main error.
      for (int k = 0; k < 4; k++) v += double(M.coords[k][r]) * Mi.coords[c][k];
      EXPECT_NEAR(v, c == r ? 1.0 : 0.0, 1e-5);
    }
  const XForm3x3 A = M.upperLeft();
  const XForm3x3 Ai = A.inverse();
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++) {
      double v = 0;
      for (int k = 0; k < 3; k++) v += double(A.coords[k][r]) * Ai.coords[c][k];
      EXPECT_NEAR(v, c == r ? 1.0 : 0.0, 1e-5);
    }
}

TEST(BasicTypes, MemoryFiguresAreReadFromProc) {
  EXPECT_GT(MemoryInfo::Usage(), uint64_t(1) << 20);
  EXPECT_GT(MemoryInfo::PeakResident(), uint64_t(0));
}

TEST(CoredVectorMeshData, EncodesOutOfCoreIndicesByComplement) {
  CoredVectorMeshData mesh;
  mesh.inCorePoints.resize(2);
  EXPECT_EQ(mesh.addOutOfCorePoint_s(PlyValueVertex<float>(Point3D<float>(1, 2, 3), 4)), 0);
  EXPECT_EQ(mesh.addOutOfCorePoint(PlyValueVertex<float>()), 1);
  std::vector<CoredVertexIndex> polygon(3);
  polygon[0] = {1, true};
  polygon[1] = {0, false};
  polygon[2] = {1, false};
  EXPECT_EQ(mesh.addPolygon_s(polygon), 0);
  // An in-core index is stored as it is and an out-of-core index i as ~i = -i - 1, so 0 becomes -1
  // and 1 becomes -2. The sign tells the two kinds apart even for index 0.
  EXPECT_EQ(mesh.polygons[0], (std::vector<int>{1, -1, -2}));
  mesh.resetIterator();
  std::vector<CoredVertexIndex> back;
  ASSERT_TRUE(mesh.nextPolygon(back));
  // The failing read has to leave the vector alone, because the checks below still look at the
  // polygon from the first call.
  EXPECT_FALSE(mesh.nextPolygon(back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_TRUE(back[0].inCore);
  EXPECT_FALSE(back[2].inCore);
  EXPECT_EQ(back[2].index, 1);
  PlyValueVertex<float> v;
  ASSERT_TRUE(mesh.nextOutOfCorePoint(v));
  EXPECT_EQ(v.value, 4.f);
}

int countSamples(PointStream<float>& s) {
  Point3D<float> p, n;
  int count = 0;
  while (s.nextPoint(p, n)) count++;
  return count;
}

TEST(PointStreams, BinaryStreamIgnoresATrailingPartialRecord) {
  const std::string path = tempPath("samples.bnpts");
  {
    std::ofstream out(path, std::ios::binary);
    std::vector<float> r(1025 * 6);
    // Each float equals its own position, so record 0 holds 0 to 5 and must give p[1] = 1 and n[2]
    // = 5.
    for (size_t i = 0; i < r.size(); i++) r[i] = float(i);
    out.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size() * sizeof(float)));
    // Ten bytes are fewer than the 24 of one record, so they must not count as a sample.
    out.write("0123456789", 10);
  }
  BinaryPointStream<float> s(path.c_str());
  EXPECT_EQ(countSamples(s), 1025);
  s.reset();
  Point3D<float> p, n;
  ASSERT_TRUE(s.nextPoint(p, n));
  EXPECT_EQ(p[1], 1.f);
  EXPECT_EQ(n[2], 5.f);
  // One of the 1025 records was already taken since the reset.
  EXPECT_EQ(countSamples(s), 1024);
}

TEST(PointStreams, TextStreamStopsAtAShortLine) {
  const std::string path = tempPath("samples.txt");
  {
    std::ofstream out(path);
    // The third line has five numbers instead of six, so reading ends after two samples, and does
    // so again after a reset.
    out << "0 0 0 0 0 1\n1 2 3 0 1 0\n4 5 6 1 0\n";
  }
  ASCIIPointStream<float> s(path.c_str());
  EXPECT_EQ(countSamples(s), 2);
  s.reset();
  EXPECT_EQ(countSamples(s), 2);
}

TEST(PointStreams, MemoryStreamDeliversTheRecordsInOrder) {
  const float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {7, 8, 9, 10, 11, 12};
  Point3DStream s({a, b});
  Point3D<float> p, n;
  ASSERT_TRUE(s.nextPoint(p, n));
  EXPECT_EQ(n[0], 4.f);
  ASSERT_TRUE(s.nextPoint(p, n));
  EXPECT_EQ(p[2], 9.f);
  EXPECT_FALSE(s.nextPoint(p, n));
}

TEST(PointStreams, MissingFilesStopTheRunWithTheirLine) {
  struct Case {
    const char* name;
    std::function<void()> open;
    const char* line;
  } cases[] = {
      {"text", [] { ASCIIPointStream<float> s("/nonexistent/samples.txt"); },
       "Failed to open file for reading: /nonexistent/samples.txt\n"},
      {"binary", [] { BinaryPointStream<float> s("/nonexistent/samples.bnpts"); },
       "Failed to open file for reading: /nonexistent/samples.bnpts\n"},
      {"ply", [] { PLYPointStream<float> s("/nonexistent/samples.ply"); },
       "[ERROR] Failed to open ply file for reading: /nonexistent/samples.ply\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(c.open(), SolverStop) << c.name;
    // Comparing the whole captured text also fails on extra output or a missing newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
  }
}

TEST(Diagnostics, DumpOutputEchoesOnlyWhenAskedAndAppendsToItsFile) {
  const std::string path = tempPath("dump.txt");
  // DumpOutput appends, so a file left by an earlier run would spoil the comparison of the full
  // contents.
  std::remove(path.c_str());
  Diagnostics().outputFile = path;
  Diagnostics().echoStdout = false;
  testing::internal::CaptureStdout();
  DumpOutput("Depth[%d/%d]: %d\n", 1, 2, 3);
  Diagnostics().echoStdout = true;
  DumpOutput("Iso-Value: %e\n", 0.5);
  Diagnostics().echoStdout = false;
  Diagnostics().outputFile.clear();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Iso-Value: 5.000000e-01\n");
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "Depth[1/2]: 3\nIso-Value: 5.000000e-01\n");
}

}  // namespace

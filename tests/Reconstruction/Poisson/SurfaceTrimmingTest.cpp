// Trimming by vertex value: the cut of single polygons, shared cut vertices,
// islands along the cut, triangulation, and whole surfaces with known
// sample coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_map>

#include "MeshChecks.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"
#include "Reconstruction/src/Poisson/SurfaceTrimming.h"
#include "SphereSamples.h"

namespace {

using namespace poisson;

TrimVertex vtx(float x, float y, float z, float v) { return TrimVertex(Point3D<float>(x, y, z), v); }

TEST(SurfaceTrimming, TriangleAcrossTheCutGivesAFlaggedPieceOnEachSide) {
  std::vector<TrimVertex> v = {vtx(0, 0, 0, 1), vtx(1, 0, 0, 0), vtx(0, 1, 0, 0)};
  std::vector<TrimPolygon> below, above;
  std::vector<bool> bf, af;
  std::unordered_map<long long, int> table;
  SplitPolygon({0, 1, 2}, v, &below, &above, &bf, &af, table, 0.5f);
  ASSERT_EQ(above.size(), 1u);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(above[0].size(), 3u);
  EXPECT_EQ(below[0].size(), 4u);
  EXPECT_TRUE(af[0]);
  EXPECT_TRUE(bf[0]);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_FLOAT_EQ(v[3].point[0] + v[3].point[1], 0.5f);
  EXPECT_FLOAT_EQ(v[4].point[0] + v[4].point[1], 0.5f);
  EXPECT_FLOAT_EQ(v[3].value, 0.5f);
  // The neighbour across the edge (0, 1) reuses that edge's cut vertex.
  v.push_back(vtx(1, -1, 0, 0));
  SplitPolygon({1, 0, 5}, v, &below, &above, &bf, &af, table, 0.5f);
  EXPECT_EQ(v.size(), 7u);
  // All above (and a value equal to the trim value counts as below).
  SplitPolygon({0, 0, 0}, v, &below, &above, &bf, &af, table, 0.5f);
  EXPECT_FALSE(af.back());
  std::vector<TrimVertex> eq = {vtx(0, 0, 0, 0.5f), vtx(1, 0, 0, 0.5f), vtx(0, 1, 0, 0.5f)};
  std::vector<TrimPolygon> b2, a2;
  std::vector<bool> bf2, af2;
  SplitPolygon({0, 1, 2}, eq, &b2, &a2, &bf2, &af2, table, 0.5f);
  EXPECT_EQ(b2.size(), 1u);
  EXPECT_TRUE(a2.empty());
}

TEST(SurfaceTrimming, TriangulateAndRemoveHangingVertices) {
  std::vector<TrimVertex> v = {vtx(0, 0, 0, 1), vtx(1, 0, 0, 1), vtx(1, 1, 0, 1), vtx(0, 1, 0, 1), vtx(5, 5, 5, 1)};
  std::vector<TrimPolygon> t;
  Triangulate(v, {{0, 1, 2, 3}, {0, 1, 2}, {0, 1}}, t);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2], (TrimPolygon{0, 1, 2}));
  RemoveHangingVertices(v, t);
  EXPECT_EQ(v.size(), 4u);
  EXPECT_DOUBLE_EQ(PolygonArea(v, {0, 1, 2, 3}), 1.0);
}

TEST(SurfaceTrimming, ComponentsJoinPolygonsThatShareAnEdge) {
  std::vector<std::vector<int>> comps;
  SetConnectedComponents({{0, 1, 2}, {5, 6, 7}, {2, 1, 3}, {7, 6, 8}, {9, 10, 11}}, comps);
  ASSERT_EQ(comps.size(), 3u);
  EXPECT_EQ(comps[0], (std::vector<int>{0, 2}));
  EXPECT_EQ(comps[1], (std::vector<int>{1, 3}));
  EXPECT_EQ(comps[2], (std::vector<int>{4}));
}

// A reconstruction of samples spread over a sphere, with the samples of one
// hemisphere only when half is set.
struct SphereRun {
  std::unique_ptr<PoissonReconstruction> pr;
  std::vector<float> records;
};

SphereRun reconstructSphere(int count, bool half, float scale, int depth) {
  SphereRun r;
  const std::vector<float> all = poisson_test::sphereRecords(poisson_test::Sphere{0, 0, 0, 1}, count);
  for (size_t i = 0; i < all.size(); i += 6)
    if (!half || all[i + 2] > 0) r.records.insert(r.records.end(), all.begin() + long(i), all.begin() + long(i) + 6);
  r.pr = std::make_unique<PoissonReconstruction>(poisson_test::recordPointers(r.records));
  r.pr->reportResidual = false;
  r.pr->reconstruct(depth, depth, 1.0f, 1, scale, depth, depth, 3, false, false, true, false);
  return r;
}

TEST(SurfaceTrimming, UniformSphereKeepsNearlyAllOfIt) {
  SphereRun r = reconstructSphere(100000, false, 1.1f, 8);
  const size_t before = r.pr->vertices.size();
  ASSERT_GT(before, 1000u);
  testing::internal::CaptureStdout();
  r.pr->trimmSurface(3.5f, 0, 0.01f, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Value Range: ["), std::string::npos);
  EXPECT_NE(out.find("Trim value = "), std::string::npos);
  EXPECT_GT(double(r.pr->vertices.size()), 0.995 * double(before));
}

TEST(SurfaceTrimming, HemisphereLosesItsUnsampledHalf) {
  // The surface that closes the hemisphere bulges below it: a cube of twice
  // the samples' extent holds it.
  SphereRun r = reconstructSphere(100000, true, 2.0f, 9);
  const auto closed = poisson_test::analyse(r.pr->vertices.size(), r.pr->polygons);
  EXPECT_TRUE(closed.edgeManifold);
  EXPECT_EQ(closed.boundaryEdges, 0);
  testing::internal::CaptureStdout();
  r.pr->trimmSurface(3.5f, 0, 0.01f, true);
  testing::internal::GetCapturedStdout();
  const auto& v = r.pr->vertices;
  const auto& f = r.pr->polygons;
  const auto open = poisson_test::analyse(v.size(), f);
  EXPECT_EQ(open.components, 1);
  EXPECT_GT(open.boundaryEdges, 0);
  ASSERT_EQ(open.euler.size(), 1u);
  EXPECT_EQ(open.euler[0], 1);  // a disc: one boundary loop
  double area = 0;
  for (const auto& p : f) {
    const Point3D<float> a(v[size_t(p[0])].x, v[size_t(p[0])].y, v[size_t(p[0])].z);
    const Point3D<float> b(v[size_t(p[1])].x, v[size_t(p[1])].y, v[size_t(p[1])].z);
    const Point3D<float> c(v[size_t(p[2])].x, v[size_t(p[2])].y, v[size_t(p[2])].z);
    area += TriangleArea(a, b, c);
  }
  // The cut at half the largest sample depth runs about one coarse cell
  // beyond the last samples: the kept part covers the sampled half and a band
  // below its rim, never the far side.
  EXPECT_GT(area, 0.95 * 2 * M_PI);
  EXPECT_LT(area, 1.6 * 2 * M_PI);
  double worst = 0, lowest = 1;
  for (const auto& p : v) {
    lowest = std::min(lowest, double(p.z));
    if (p.z > 0) worst = std::max(worst, std::fabs(std::sqrt(double(p.x * p.x + p.y * p.y + p.z * p.z)) - 1));
  }
  EXPECT_LT(worst, 0.02);
  EXPECT_GT(lowest, -0.6);
}

TEST(SurfaceTrimming, WithoutPolygonsPrintsTheErrorAndKeepsTheLists) {
  PoissonReconstruction pr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(pr.trimmSurface(3.5f, 0, 0.01f, true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Trimm Surface ERROR: no polygons, do reconstruction first, call reconstruction()]\n");
  EXPECT_TRUE(pr.vertices.empty());
}

}  // namespace

// The whole solver run to the mesh on shapes of known geometry: closed
// surfaces of the right topology, outward faces, vertices on the surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "MeshChecks.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"
#include "SphereSamples.h"

namespace {

using poisson::PoissonReconstruction;
using poisson_test::analyse;

struct Mesh {
  std::vector<poisson::ValueVertex> vertices;
  std::vector<std::vector<int>> faces;
};

Mesh run(const std::vector<float>& records, int depth, float scale) {
  PoissonReconstruction pr(poisson_test::recordPointers(records));
  pr.reportResidual = false;
  EXPECT_EQ(pr.reconstruct(depth, depth, 1.0f, 1, scale, depth, depth, 3, false, false, true, false), 0);
  return Mesh{pr.vertices, pr.polygons};
}

// Share of faces whose normal points away from the given centre function.
double outwardShare(const Mesh& m, const std::function<poisson_test::Vec3(const poisson_test::Vec3&)>& outward) {
  int good = 0;
  for (const auto& f : m.faces) {
    const auto& a = m.vertices[size_t(f[0])];
    const auto& b = m.vertices[size_t(f[1])];
    const auto& c = m.vertices[size_t(f[2])];
    const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const poisson_test::Vec3 o = outward({(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3});
    if (n[0] * o.x + n[1] * o.y + n[2] * o.z > 0) good++;
  }
  return m.faces.empty() ? 0 : double(good) / double(m.faces.size());
}

TEST(IsoSurface, SampledSphereIsClosedOutwardAndOnTheSurface) {
  const poisson_test::Sphere s{0.3, -0.2, 0.1, 1.0};
  const std::vector<float> records = poisson_test::sphereRecords(s, 200000);
  const Mesh m = run(records, 9, 1.1f);
  ASSERT_GT(m.faces.size(), 1000u);
  const auto t = analyse(m.vertices.size(), m.faces);
  EXPECT_TRUE(t.edgeManifold);
  EXPECT_EQ(t.degenerate, 0);
  EXPECT_EQ(t.duplicates, 0);
  ASSERT_EQ(t.components, 1);
  EXPECT_EQ(t.euler[0], 2);
  const double share = outwardShare(m, [&](const poisson_test::Vec3& p) {
    return poisson_test::Vec3{p.x - s.cx, p.y - s.cy, p.z - s.cz};
  });
  EXPECT_GE(share, 0.995);
  std::vector<double> dist;
  for (const auto& v : m.vertices) {
    EXPECT_TRUE(std::isfinite(v.value));
    dist.push_back(std::fabs(std::sqrt((v.x - s.cx) * (v.x - s.cx) + (v.y - s.cy) * (v.y - s.cy) +
                                       (v.z - s.cz) * (v.z - s.cz)) - s.r));
  }
  std::sort(dist.begin(), dist.end());
  double mean = 0;
  for (double d : dist) mean += d;
  mean /= double(dist.size());
  EXPECT_LE(mean, 0.002 * s.r);
  EXPECT_LE(dist[dist.size() * 95 / 100], 0.004 * s.r);
}

}  // namespace

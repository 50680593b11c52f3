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

// Runs the complete reconstruction on sampled shapes and judges the mesh by topology and distance
// rather than by exact vertices. A shape is a flat array of six floats per sample, position then
// normal; run() feeds it to the solver and copies the vertices and polygons out. analyse() then
// supplies the manifold flag, the component count and the Euler numbers, and the known shape
// supplies the distance error. Degenerate inputs call the solver directly, because they may end
// with result 1 where run() expects 0.
struct Mesh {
  std::vector<poisson::ValueVertex> vertices;
  std::vector<std::vector<int>> faces;
};

Mesh run(const std::vector<float>& records, int depth, float scale) {
  PoissonReconstruction pr(poisson_test::recordPointers(records));
  pr.reportResidual = false;
  // EXPECT is used because gtest's ASSERT macros need a void function; after a failure the mesh is
  // still returned and the caller's checks run too.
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
    // The right-hand rule on the first three vertices gives the face normal, so the sign of the
    // dot product below depends on the winding. A face of zero area has a zero normal and does not
    // count as outward.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const poisson_test::Vec3 o = outward({(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3});
    if (n[0] * o.x + n[1] * o.y + n[2] * o.z > 0) good++;
  }
  // An empty mesh scores 0 and so fails a minimum share instead of dividing by zero.
  return m.faces.empty() ? 0 : double(good) / double(m.faces.size());
}

TEST(IsoSurface, SampledSphereIsClosedOutwardAndOnTheSurface) {
  // The centre lies off the origin, so an error in mapping the result back to input coordinates
  // would show up as distance.
  const poisson_test::Sphere s{0.3, -0.2, 0.1, 1.0};
  const std::vector<float> records = poisson_test::sphereRecords(s, 200000);
  const Mesh m = run(records, 9, 1.1f);
  ASSERT_GT(m.faces.size(), 1000u);
  const auto t = analyse(m.vertices.size(), m.faces);
  EXPECT_TRUE(t.edgeManifold);
  EXPECT_EQ(t.degenerate, 0);
  EXPECT_EQ(t.duplicates, 0);
  // This has to be an ASSERT, because euler[0] is read next. A closed sphere has V - E + F = 2.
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
  // The 95th percentile of the sorted distances: with 2000 vertices it is element 1900. It may be
  // twice the bound of the mean.
  EXPECT_LE(dist[dist.size() * 95 / 100], 0.004 * s.r);
}

}  // namespace

namespace {

TEST(IsoSurface, TwoSpheresAndATorusHaveTheirTopology) {
  struct Case {
    const char* name;
    std::vector<float> records;
    int components;
    int euler;
  };
  std::vector<float> two = poisson_test::sphereRecords(poisson_test::Sphere{-1.5, 0, 0, 1}, 40000);
  // The centres are about 3.01 apart and the radii add up to 1.8, which leaves a gap of about 1.2,
  // so the surfaces should not merge.
  const std::vector<float> second = poisson_test::sphereRecords(poisson_test::Sphere{1.5, 0.2, 0, 0.8}, 30000);
  two.insert(two.end(), second.begin(), second.end());
  // The Euler number is expected per component: 2 for each of the spheres, not 4 for the pair, and
  // 0 for the torus.
  const Case cases[] = {{"two spheres", two, 2, 2},
                        {"torus", poisson_test::torusRecords(1.0, 0.35, 400, 150), 1, 0}};
  for (const Case& c : cases) {
    const Mesh m = run(c.records, 8, 1.1f);
    const auto t = analyse(m.vertices.size(), m.faces);
    EXPECT_TRUE(t.edgeManifold) << c.name;
    EXPECT_EQ(t.degenerate, 0) << c.name;
    EXPECT_EQ(t.duplicates, 0) << c.name;
    ASSERT_EQ(t.components, c.components) << c.name;
    for (int e : t.euler) EXPECT_EQ(e, c.euler) << c.name;
  }
}

TEST(IsoSurface, FewDegenerateOrInvalidSamplesEndTheRunWithoutCrashOrNonFiniteValues) {
  struct Case {
    const char* name;
    std::vector<float> records;
  };
  const float nan = std::nanf("");
  std::vector<float> ten = poisson_test::sphereRecords(poisson_test::Sphere{0, 0, 0, 1}, 10);
  std::vector<float> equal, collinear, nanPoints = poisson_test::sphereRecords(poisson_test::Sphere{0, 0, 0, 1}, 2000);
  for (int i = 0; i < 50; i++) {
    equal.insert(equal.end(), {0.5f, 0.5f, 0.5f, 0, 0, 1});
    collinear.insert(collinear.end(), {float(i) * 0.1f, 0, 0, 0, 1, 0});
  }
  // A step of 60 floats hits the x coordinate of one record in ten.
  for (size_t i = 0; i < nanPoints.size(); i += 60) nanPoints[i] = nan;
  // Starting at 3 with a step of 90 and writing at i + 1 hits the normal's y in one record in
  // fifteen. The write stays in range because i is at offset 3 of a six-float record.
  for (size_t i = 3; i < nanPoints.size(); i += 90) nanPoints[i + 1] = nan;
  const Case cases[] = {{"no points", {}},
                        {"one point", {0, 0, 0, 0, 0, 1}},
                        {"two points", {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0}},
                        {"ten points", ten},
                        {"equal points", equal},
                        {"collinear points", collinear},
                        {"NaN points and normals", nanPoints}};
  for (const Case& c : cases) {
    PoissonReconstruction pr(poisson_test::recordPointers(c.records));
    pr.reportResidual = false;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = pr.reconstruct(9, 9, 1.0f, 1, 1.0f, 9, 9, 3, false, false, true, false);
    // Trimming runs whatever the result was, so it also has to cope with what a stopped run leaves
    // behind.
    pr.trimmSurface(3.5f, 0, 0.01f, true);
    // gtest allows one active capture per stream, so both must be ended before the next case
    // starts new ones.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result == 0 || result == 1) << c.name;
    for (const auto& v : pr.vertices) ASSERT_TRUE(std::isfinite(v.value)) << c.name;
    // The cast turns a negative index into a huge one, so the single comparison covers both ends
    // of the range.
    for (const auto& p : pr.polygons)
      for (int i : p) ASSERT_LT(size_t(i), pr.vertices.size()) << c.name;
  }
}

}  // namespace

namespace {

// An empty list gives 0, which would satisfy an upper bound; the callers therefore assert that
// there is one component first.
double meanOf(const std::vector<double>& v) {
  double s = 0;
  for (double d : v) s += d;
  return v.empty() ? 0 : s / double(v.size());
}

// Distance of p to the surface of the axis-aligned box [-h, h]^3.
double boxDistance(double x, double y, double z, double h) {
  // Each q is the signed distance beyond the faces of one axis. Outside, the positive parts
  // combine to a length; inside, the largest q is the nearest face. With h = 0.5, (0.7, 0, 0)
  // gives 0.2 and (0.4, 0, 0) gives 0.1.
  const double q[3] = {std::fabs(x) - h, std::fabs(y) - h, std::fabs(z) - h};
  const double outside = std::sqrt(std::pow(std::max(q[0], 0.0), 2) + std::pow(std::max(q[1], 0.0), 2) +
                                    std::pow(std::max(q[2], 0.0), 2));
  return std::fabs(outside + std::min(std::max(q[0], std::max(q[1], q[2])), 0.0));
}

TEST(IsoSurface, SampledBoxIsClosedAndOnItsFaces) {
  const double h = 0.5;
  const int perSide = 130;
  std::vector<float> records;
  for (int axis = 0; axis < 3; axis++)
    for (int side = -1; side <= 1; side += 2)
      for (int i = 0; i < perSide; i++)
        for (int j = 0; j < perSide; j++) {
          double p[3], n[3] = {0, 0, 0};
          p[axis] = side * h;
          // Samples sit at the centres of a 130 x 130 grid, so none falls on a box edge, where two
          // normals would compete.
          p[(axis + 1) % 3] = -h + 2 * h * (i + 0.5) / perSide;
          p[(axis + 2) % 3] = -h + 2 * h * (j + 0.5) / perSide;
          n[axis] = side;
          for (int a = 0; a < 3; a++) records.push_back(float(p[a]));
          for (int a = 0; a < 3; a++) records.push_back(float(n[a]));
        }
  const Mesh m = run(records, 9, 1.1f);
  const auto t = analyse(m.vertices.size(), m.faces);
  EXPECT_TRUE(t.edgeManifold);
  EXPECT_EQ(t.degenerate, 0);
  ASSERT_EQ(t.components, 1);
  EXPECT_EQ(t.euler[0], 2);
  std::vector<double> dist;
  for (const auto& v : m.vertices) dist.push_back(boxDistance(v.x, v.y, v.z, h));
  EXPECT_LE(meanOf(dist), 0.003 * 2 * h);
}

// Samples of the unit sphere with radial noise (sigma 0.005) and normals
// tilted by about 5 degrees.
std::vector<float> noisySphere() {
  const poisson_test::Sphere s{0, 0, 0, 1};
  std::vector<float> records = poisson_test::sphereRecords(s, 100000);
  std::mt19937 rng(5);
  // The tilt is split over two orthogonal axes, so each gets 5 / sqrt(2) degrees and the combined
  // root mean square is 5 degrees.
  std::normal_distribution<double> noise(0, 0.005), tilt(0, 5 * M_PI / 180 / std::sqrt(2.0));
  for (size_t i = 0; i < records.size(); i += 6) {
    float* r = &records[i];
    const double radial = 1 + noise(rng);
    // Scaling the position moves it along the radius because this sphere is centred at the origin.
    for (int a = 0; a < 3; a++) r[a] = float(r[a] * radial);
    // Tilt the normal by a small random rotation about two axes orthogonal to it.
    double n[3] = {r[3], r[4], r[5]}, u[3], w[3];
    // The helper axis is x unless the normal nearly follows x, then y. This keeps the cross
    // product's length above 0.4, so the division by ul is well defined.
    const double ref[3] = {std::fabs(n[0]) < 0.9 ? 1.0 : 0.0, std::fabs(n[0]) < 0.9 ? 0.0 : 1.0, 0};
    u[0] = n[1] * ref[2] - n[2] * ref[1], u[1] = n[2] * ref[0] - n[0] * ref[2], u[2] = n[0] * ref[1] - n[1] * ref[0];
    const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& c : u) c /= ul;
    w[0] = n[1] * u[2] - n[2] * u[1], w[1] = n[2] * u[0] - n[0] * u[2], w[2] = n[0] * u[1] - n[1] * u[0];
    const double a = tilt(rng), b = tilt(rng);
    // Small-angle form of the rotation. The result is not normalised again; a 5 degree tilt
    // lengthens it to about 1.004.
    for (int k = 0; k < 3; k++) r[3 + k] = float(n[k] + a * u[k] + b * w[k]);
  }
  return records;
}

// Noise puts cells with ambiguous faces next to the surface, where a
// triangle's inner diagonal joins two edges of one face: the surface must stay
// closed all the same.
TEST(IsoSurface, NoisySphereStaysClosedAndClose) {
  const Mesh m = run(noisySphere(), 9, 1.1f);
  const auto t = analyse(m.vertices.size(), m.faces);
  EXPECT_TRUE(t.edgeManifold);
  EXPECT_EQ(t.degenerate, 0);
  EXPECT_EQ(t.duplicates, 0);
  ASSERT_EQ(t.components, 1);
  EXPECT_EQ(t.euler[0], 2);
  std::vector<double> dist;
  for (const auto& v : m.vertices) dist.push_back(std::fabs(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) - 1));
  // Gaussian noise of sigma 0.005 has a mean absolute value of about 0.004, so the bound leaves
  // room for little more than the input noise.
  EXPECT_LT(meanOf(dist), 0.006);
}

}  // namespace

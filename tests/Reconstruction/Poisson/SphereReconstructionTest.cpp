// The solver against a sphere of known centre and radius: the sampled
// solution must be inside/outside where the sphere is, cross zero at its
// radius, and be the same bit for bit when the run is repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "Reconstruction/src/Poisson/PoissonReconstruction.h"
#include "SphereSamples.h"

namespace {

using poisson::PoissonReconstruction;
using poisson_test::Sphere;

// The run of the system's settings (depth 9, samples per node 3, point
// weight 1, scale 1) on 200 k samples of a sphere away from the origin, with
// the solution sampled on the grid of depth 8.
struct SphereRun {
  Sphere sphere{1.5, -0.7, 0.3, 2.0};
  std::vector<float> records = poisson_test::sphereRecords(sphere, 200000);
  // The unit cube of the run: minimum corner and side, as the solver maps samples.
  double cubeMin[3] = {0, 0, 0};
  double side = 0;
  std::unique_ptr<PoissonReconstruction> pr;
  int result = -1;

  SphereRun() {
    float lo[3], hi[3];
    for (int a = 0; a < 3; a++) lo[a] = hi[a] = records[a];
    for (size_t i = 0; i < records.size(); i += 6)
      for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], records[i + a]), hi[a] = std::max(hi[a], records[i + a]);
    for (int a = 0; a < 3; a++) side = std::max(side, double(hi[a] - lo[a]));
    for (int a = 0; a < 3; a++) cubeMin[a] = (double(lo[a]) + hi[a]) * 0.5 - side * 0.5;
    pr = std::make_unique<PoissonReconstruction>(poisson_test::recordPointers(records));
    pr->keepSolutionGrid = true;
    pr->voxelGridDepth = 8;
    result = pr->reconstruct(9, 9, 1.0f, 1, 1.0f, 9, 9, 3, false, false, true, false);
  }

  float at(int x, int y, int z) const {
    const int r = pr->gridResolution;
    return pr->solutionGrid[size_t(x) + size_t(r) * (size_t(y) + size_t(r) * z)];
  }
  // Signed distance, in grid cells, of the centre of cell (x, y, z) to the sphere.
  double cellDistance(int x, int y, int z) const {
    const int r = pr->gridResolution;
    const int idx[3] = {x, y, z};
    const double c[3] = {sphere.cx, sphere.cy, sphere.cz};
    double d2 = 0;
    for (int a = 0; a < 3; a++) {
      const double p = cubeMin[a] + (idx[a] + 0.5) / r * side;
      d2 += (p - c[a]) * (p - c[a]);
    }
    return (std::sqrt(d2) - sphere.r) / side * r;
  }
};

const SphereRun& sphereRun() {
  static const SphereRun run;
  return run;
}

TEST(SphereReconstruction, RunSucceedsWithFiniteIsoValue) {
  const SphereRun& run = sphereRun();
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.pr->report.samplesUsed, 200000);
  EXPECT_TRUE(std::isfinite(run.pr->isoValue));
  EXPECT_EQ(run.pr->gridResolution, 256);
}

TEST(SphereReconstruction, GridSignMatchesInsideAndOutside) {
  const SphereRun& run = sphereRun();
  ASSERT_EQ(run.result, 0);
  const int r = run.pr->gridResolution;
  // Inside the sphere the function lies on one side of the iso-value and
  // outside on the other; which side is fixed by the centre cell.
  const float centreSign = run.at(r / 2, r / 2, r / 2) > 0 ? 1.f : -1.f;
  long long tested = 0, right = 0;
  for (int z = 0; z < r; z++)
    for (int y = 0; y < r; y++)
      for (int x = 0; x < r; x++) {
        const double d = run.cellDistance(x, y, z);
        if (std::fabs(d) <= 2) continue;
        const float expected = d < 0 ? centreSign : -centreSign;
        tested++;
        if (run.at(x, y, z) * expected > 0) right++;
      }
  ASSERT_GT(tested, 0);
  EXPECT_GE(double(right) / tested, 0.999) << right << " of " << tested;
  RecordProperty("right_sign_fraction", std::to_string(double(right) / tested));
}

TEST(SphereReconstruction, ZeroCrossingAlongRaysIsAtTheRadius) {
  const SphereRun& run = sphereRun();
  ASSERT_EQ(run.result, 0);
  const int r = run.pr->gridResolution;
  const double cellSize = run.side / r;
  // Trilinear interpolation of the cell-centre samples at a point of space.
  auto sample = [&](const double p[3]) {
    double g[3];
    int i0[3];
    double t[3];
    for (int a = 0; a < 3; a++) {
      g[a] = (p[a] - run.cubeMin[a]) / cellSize - 0.5;
      i0[a] = std::max(0, std::min(r - 2, int(std::floor(g[a]))));
      t[a] = g[a] - i0[a];
    }
    double v = 0;
    for (int c = 0; c < 8; c++) {
      const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
      v += (dx ? t[0] : 1 - t[0]) * (dy ? t[1] : 1 - t[1]) * (dz ? t[2] : 1 - t[2]) *
           run.at(i0[0] + dx, i0[1] + dy, i0[2] + dz);
    }
    return v;
  };
  std::mt19937 rng(7);
  std::normal_distribution<double> normal;
  const Sphere& s = run.sphere;
  double worst = 0;
  for (int ray = 0; ray < 100;) {
    double dir[3], len = 0;
    for (double& v : dir) v = normal(rng), len += v * v;
    len = std::sqrt(len);
    for (double& v : dir) v /= len;
    // The cube is the sphere's bounding box: leave out rays whose crossing lies
    // within three cells of a cube face, where the grid has no cells beyond it.
    bool nearFace = false;
    for (double v : dir) nearFace = nearFace || s.r * (1 - std::fabs(v)) < 3 * cellSize;
    if (nearFace) continue;
    ray++;
    // March outwards from half the radius to 1.3 radii and find the sign change.
    const double start = 0.5 * s.r, end = 1.3 * s.r;
    const int steps = 400;
    double previous = 0, previousRho = start;
    double crossing = -1;
    for (int k = 0; k <= steps; k++) {
      const double rho = start + (end - start) * k / steps;
      const double p[3] = {s.cx + rho * dir[0], s.cy + rho * dir[1], s.cz + rho * dir[2]};
      // Stay inside the grid: the cube is the sphere's bounding box.
      bool inside = true;
      for (int a = 0; a < 3; a++)
        if (p[a] < run.cubeMin[a] + cellSize || p[a] > run.cubeMin[a] + run.side - cellSize) inside = false;
      if (!inside) break;
      const double v = sample(p);
      if (k > 0 && (v > 0) != (previous > 0)) {
        crossing = previousRho + (rho - previousRho) * previous / (previous - v);
        break;
      }
      previous = v, previousRho = rho;
    }
    ASSERT_GT(crossing, 0) << "ray " << ray << " finds no zero crossing";
    EXPECT_NEAR(crossing, s.r, 0.5 * cellSize) << "ray " << ray;
    worst = std::max(worst, std::fabs(crossing - s.r) / cellSize);
  }
  RecordProperty("worst_crossing_error_cells", std::to_string(worst));
}

TEST(SphereReconstruction, RepeatedRunGivesTheSameGridBitForBit) {
  const Sphere s{-3.0, 2.0, 1.0, 1.0};
  const std::vector<float> records = poisson_test::sphereRecords(s, 20000);
  std::vector<float> grids[2];
  float iso[2];
  for (int k = 0; k < 2; k++) {
    PoissonReconstruction pr(poisson_test::recordPointers(records));
    pr.keepSolutionGrid = true;
    pr.voxelGridDepth = 6;
    ASSERT_EQ(pr.reconstruct(7, 7, 1.0f, 1, 1.0f, 7, 7, 3, false, false, true, false), 0);
    grids[k] = pr.solutionGrid;
    iso[k] = pr.isoValue;
  }
  ASSERT_EQ(grids[0].size(), grids[1].size());
  EXPECT_EQ(std::memcmp(&iso[0], &iso[1], sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(grids[0].data(), grids[1].data(), grids[0].size() * sizeof(float)), 0);
}

}  // namespace

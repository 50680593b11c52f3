// The screened Poisson solver on oriented samples of a sphere, on every
// hardware thread: time of each stage (tree, constraints, solve, iso-value
// evaluation, iso-surface extraction), the extraction's share of the run,
// the triangle count and the peak resident memory, for 100 k, 1 M and 2 M
// samples at depth 9; the node and triangle counts and time per depth from
// 6 to 9 for 1 M samples; and the trimming of a mesh of 2 M triangles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"

namespace {

std::vector<float> sphereRecords(int count) {
  std::vector<float> r(size_t(count) * 6);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; i++) {
    const double z = 1.0 - 2.0 * (i + 0.5) / count, rho = std::sqrt(std::max(0.0, 1.0 - z * z)), phi = golden * i;
    const double n[3] = {rho * std::cos(phi), rho * std::sin(phi), z};
    float* p = &r[size_t(i) * 6];
    for (int a = 0; a < 3; a++) p[a] = float((a == 0 ? 1.5 : a == 1 ? -0.7 : 0.3) + 2.0 * n[a]), p[3 + a] = float(n[a]);
  }
  return r;
}

// Starts a new peak resident figure for the next run.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void runOnce(benchmark::State& state, int count, int depth) {
  const std::vector<float> records = sphereRecords(count);
  std::vector<const float*> pointers(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) pointers[size_t(i)] = &records[size_t(i) * 6];
  for (auto _ : state) {
    resetPeakResident();
    poisson::PoissonReconstruction pr(pointers);
    pr.reconstruct(depth, depth, 1.0f, 1, 1.0f, depth, depth, 3, false, false, true, false);
    const poisson::RunReport& r = pr.report;
    const double toSolve = r.treeSeconds + r.finalizeSeconds + r.constraintSeconds + r.solveSeconds;
    const double total = toSolve + r.isoValueSeconds + r.extractionSeconds;
    state.SetIterationTime(total);
    state.counters["extraction_s"] = r.extractionSeconds;
    state.counters["extraction_share"] = total > 0 ? r.extractionSeconds / total : 0;
    state.counters["triangles"] = double(pr.polygons.size());
    state.counters["tree_s"] = r.treeSeconds + r.finalizeSeconds;
    state.counters["constraints_s"] = r.constraintSeconds;
    state.counters["solve_s"] = r.solveSeconds;
    state.counters["evaluation_s"] = r.isoValueSeconds;
    state.counters["to_solve_s"] = toSolve;
    state.counters["nodes"] = double(r.nodes);
    state.counters["deepest_nodes"] = r.nodesPerDepth.empty() ? 0 : r.nodesPerDepth.back();
    state.counters["peak_MB"] = double(poisson::MemoryInfo::PeakResident()) / (1 << 20);
  }
}

void BM_PoissonStages(benchmark::State& state) { runOnce(state, int(state.range(0)), 9); }
BENCHMARK(BM_PoissonStages)->Arg(100000)->Arg(1000000)->Arg(2000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PoissonDepth(benchmark::State& state) { runOnce(state, 1000000, int(state.range(0))); }
BENCHMARK(BM_PoissonDepth)->DenseRange(6, 9)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A height field of 1000 x 1000 vertices (about 2 M triangles) whose values
// fall from the centre outwards, so that the cut runs through it.
void BM_Trimming(benchmark::State& state) {
  const int n = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    poisson::PoissonReconstruction pr;
    poisson::CoredVectorMeshData& mesh = pr.reconstructionVar().mesh;
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const float u = float(x) / (n - 1) - 0.5f, v = float(y) / (n - 1) - 0.5f;
        mesh.inCorePoints.emplace_back(poisson::Point3D<float>(u, v, 0.1f * std::sin(8 * u) * std::cos(6 * v)),
                                       8.0f - 10.0f * (u * u + v * v) + 0.3f * std::sin(40 * u));
      }
    for (int y = 0; y + 1 < n; y++)
      for (int x = 0; x + 1 < n; x++) {
        const int a = y * n + x, b = a + 1, c = a + n, d = c + 1;
        mesh.polygons.push_back({a, b, d});
        mesh.polygons.push_back({a, d, c});
      }
    state.ResumeTiming();
    pr.trimmSurface(3.5f, 0, 0.01f, true);
    state.counters["triangles_in"] = double(mesh.polygons.size());
    state.counters["triangles_out"] = double(pr.polygons.size());
  }
}
BENCHMARK(BM_Trimming)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

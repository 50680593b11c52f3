// The screened Poisson solver on oriented samples of a sphere: time of each
// stage (tree, constraints, solve, iso-value evaluation) and the peak
// resident memory, for 100 k, 1 M and 2 M samples at depth 9; and the node
// count and time per depth from 6 to 9 for 1 M samples.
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
    state.SetIterationTime(toSolve + r.isoValueSeconds);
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

}  // namespace

BENCHMARK_MAIN();

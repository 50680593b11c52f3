// The cloud steps of a mesh build on scan-sized clouds: the voxel filter at
// the engine's 500 divisions and minimum 2 (1 M and 5 M source points on a
// sphere shell of radius 1 with 2 mm noise; the counter gives the working
// points made), the normal estimation of 1 M working points over 60
// neighbours (on every hardware thread), and the colour look-up of 500 k
// mesh vertices among 500 k working points; the others on one core.
#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <vector>

#include "Reconstruction/src/ModelObj.h"
#include "Reconstruction/src/NormalEstimator.h"
#include "Reconstruction/src/Process.h"
#include "tests/Reconstruction/CloudTestSupport.h"
#include "tests/support/ConsoleCapture.h"

namespace {

std::vector<cv::Point3f> noisyShell(std::size_t n, std::uint32_t seed) {
  std::vector<cv::Point3f> points = cloud_test::sphere(static_cast<int>(n), 1.0f, {0.2f, -0.1f, 3.0f});
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0, 0.002f);
  for (cv::Point3f& p : points) p += cv::Point3f(noise(random), noise(random), noise(random));
  return points;
}

void VoxelFilter(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  ModelObj model;
  model.fillInRTree(noisyShell(n, 1), cloud_test::randomColours(n, 2));
  model.fillPtToCamIdx(4, cv::Mat(static_cast<int>(n), 4, CV_32F, cv::Scalar(1)));
  ormo::com::VoxelSettings settings{500, 0.02f, 2};
  for (auto _ : state) {
    const kestor_test::ConsoleCapture quiet;  // the step lines
    Process::filterAutoWithVoxels(&model, settings);
  }
  state.counters["working points"] = static_cast<double>(model.points.size());
}
BENCHMARK(VoxelFilter)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void workingCloud(CloudObj& cloud, const std::vector<cv::Point3f>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    cloud.points.push_back({points[i].x, points[i].y, points[i].z, 0});
    cloud.colors.push_back({1, 2, 3, 0});
    cloud.tree.insert(sr::IndexValue(sr::IndexPoint(points[i].x, points[i].y, points[i].z), static_cast<std::uint32_t>(i)));
  }
}

void NormalEstimation(benchmark::State& state) {
  CloudObj cloud;
  workingCloud(cloud, noisyShell(static_cast<std::size_t>(state.range(0)), 3));
  for (auto _ : state) {
    const kestor_test::ConsoleCapture quiet;  // the step lines
    normalEstimator::normalEstimation(cloud, 60);
  }
}
BENCHMARK(NormalEstimation)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void ColourLookup(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  CloudObj cloud;
  workingCloud(cloud, noisyShell(n, 4));
  std::vector<sr::Point3D_<float>> vertices;
  for (const cv::Point3f& v : noisyShell(n, 5)) vertices.push_back({v.x, v.y, v.z, 0});
  for (auto _ : state) benchmark::DoNotOptimize(cloud.getMeshVerticesColor(vertices));
}
BENCHMARK(ColourLookup)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// Rendering speed of the synthetic scene: one 640 x 480 frame of the default
// scene from the default trajectory's first pose.
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "tools/scene/Trajectory.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

// Arguments: worker threads, supersample factor, pixel format.
void BM_RenderFrame(benchmark::State& state) {
  const scene::Scene world = scene::defaultScene();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);
  // front() refers into a temporary trajectory; the pose is copied out here, before that
  // trajectory is destroyed.
  const Eigen::Isometry3d pose = scene::makeTrajectory(scene::TrajectorySettings()).front();
  scene::RenderSettings settings;
  settings.threads = static_cast<int>(state.range(0));
  settings.supersample = static_cast<int>(state.range(1));
  // The third argument is cast straight to PixelFormat, so the 0 and 1 registered below depend on
  // the order of that enum.
  settings.format = static_cast<scene::PixelFormat>(state.range(2));
  for (auto _ : state) {
    scene::RenderedFrame frame = scene::render(world, camera, pose, settings);
    benchmark::DoNotOptimize(frame.image.data);
  }
  // The arguments 4, 3, 0 give the format's name followed by "4 threads, 3x3".
  state.SetLabel(std::string(scene::pixelFormatName(settings.format)) + ", " + std::to_string(state.range(0)) +
                 " threads, " + std::to_string(settings.supersample) + "x" + std::to_string(settings.supersample));
}
// The runs differ from 4 threads, factor 2, format 0 in one argument at a time, so each shows the
// cost of one setting. Wall time is used because the main thread's CPU time leaves out work done
// on other threads.
BENCHMARK(BM_RenderFrame)
    ->ArgNames({"threads", "ss", "format"})
    ->Args({1, 2, 0})
    ->Args({4, 2, 0})
    ->Args({4, 2, 1})
    ->Args({4, 1, 0})
    ->Args({4, 3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Times renderGeometry from the same pose and at the same size as BM_RenderFrame, but without
// passing any render settings; the depth image is the result kept alive.
void BM_RenderGeometry(benchmark::State& state) {
  const scene::Scene world = scene::defaultScene();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);
  const Eigen::Isometry3d pose = scene::makeTrajectory(scene::TrajectorySettings()).front();
  for (auto _ : state) {
    scene::RenderedFrame frame = scene::renderGeometry(world, camera, pose);
    benchmark::DoNotOptimize(frame.depth.data);
  }
}
BENCHMARK(BM_RenderGeometry)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

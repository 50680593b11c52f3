// One depth-map update of a keyframe with a new frame (line stereo over
// every gradient pixel, hole filling, smoothing and writing the keyframe's
// depth), on frames rendered from the project's scene, at 640x480 and
// 320x240, with the four row workers and on one thread.
//
// Two states of the keyframe's map: just after the random start (every
// gradient pixel searches its whole interval) and after ten updates along a
// sideways sweep (most pixels fuse a short search). Each iteration starts
// from the same saved map.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "slam/depth/DepthMap.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/Settings.h"

namespace {

struct Sweep {
  std::vector<std::shared_ptr<velan::Frame>> frames;  // frame 0 is the keyframe
  std::unique_ptr<velan::DepthMap> map;               // releases the keyframe before the frames go
  std::vector<velan::DepthMapPixelHypothesis> saved;

  ~Sweep() { map.reset(); }
};

// Frames 6 mm apart along the camera's x axis, in map units for which the
// scene's mean inverse depth is about 1 (as after a random start).
std::unique_ptr<Sweep> makeSweep(int width, int height, int converging) {
  const scene::Scene world = scene::defaultScene();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(width, height);
  Eigen::Matrix3f K;
  K << camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1;
  const Eigen::Isometry3d start = scene::lookAt(Eigen::Vector3d::Zero(), scene::defaultSceneCentre());
  const double unit = 3.5;  // metres per map unit

  auto sweep = std::make_unique<Sweep>();
  scene::RenderSettings settings;
  for (int i = 0; i <= converging + 1; ++i) {
    Eigen::Isometry3d pose = start;
    pose.translation() += start.rotation() * Eigen::Vector3d(0.006 * (i + 3), 0, 0) * (i == 0 ? 0 : 1);
    const scene::RenderedFrame rendered = scene::render(world, camera, pose, settings);
    auto frame = std::make_shared<velan::Frame>(i + 1, width, height, K, 0.0, rendered.image.data, nullptr, 1);
    if (i > 0) {
      Eigen::Isometry3d toKeyframe = start.inverse() * pose;
      Sophus::Sim3Group<double> relative(Eigen::Quaterniond(toKeyframe.rotation()), toKeyframe.translation() / unit);
      frame->pose->setParent(sweep->frames[0]->pose, relative);
    }
    sweep->frames.push_back(frame);
  }

  sweep->map = std::make_unique<velan::DepthMap>(width, height, K);
  std::srand(1);
  sweep->map->initializeRandomly(sweep->frames[0].get());
  for (int i = 1; i <= converging; ++i) sweep->map->updateKeyframe({sweep->frames[i]});
  const velan::DepthMapPixelHypothesis* h = sweep->map->currentHypotheses();
  sweep->saved.assign(h, h + width * height);
  return sweep;
}

// Arguments: width, converging updates before the measured one, threaded.
void BM_DepthMapUpdate(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = width * 3 / 4;
  const int converging = static_cast<int>(state.range(1));
  const bool savedThreading = velan::multiThreading;
  velan::multiThreading = state.range(2) != 0;
  const std::unique_ptr<Sweep> sweep = makeSweep(width, height, converging);
  const std::shared_ptr<velan::Frame> next = sweep->frames.back();
  velan::Frame& keyframe = *sweep->frames[0];

  for (auto _ : state) {
    state.PauseTiming();
    std::copy(sweep->saved.begin(), sweep->saved.end(), &sweep->map->hypothesisAt(0, 0));
    keyframe.depthUpdated = false;  // the tracker has taken the last depth: this update writes it
    state.ResumeTiming();
    sweep->map->updateKeyframe({next});
  }
  state.counters["attempts"] = velan::runningStats.counters[velan::RunningStats::kUpdateAttempts];
  // The map's own running averages of its steps, in ms.
  const velan::DepthMap::Timings& t = sweep->map->timings();
  state.counters["observe_ms"] = t.ms[velan::DepthMap::kObserve];
  state.counters["fill_ms"] = t.ms[velan::DepthMap::kFillHoles];
  state.counters["smooth_ms"] = t.ms[velan::DepthMap::kRegularize];
  state.counters["setdepth_ms"] = t.ms[velan::DepthMap::kSetDepth];
  velan::multiThreading = savedThreading;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int width : {640, 320})
    for (int converging : {0, 10})
      for (int threaded : {1, 0}) b->Args({width, converging, threaded});
}
BENCHMARK(BM_DepthMapUpdate)
    ->Apply(sizes)
    ->ArgNames({"width", "converging", "threaded"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

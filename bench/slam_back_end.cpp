// The SLAM back end: Sim(3) alignment of a keyframe pair, the constraint
// search and pose-graph optimisation of the engine on a rendered loop, one
// optimisation over a pose graph of 100 keyframes, and the relocaliser.
//
// BM_Sim3Tracking: one constraint test's three alignments (levels 4-3, 2, 1)
// of a rendered keyframe pair with true depth, at 320 x 240 and 640 x 480.
// BM_EngineBackEnd: the engine with SLAM on over the two-lap loop (320 x 240,
// frames handed at 30 per second): mean time per constraint search of a
// keyframe and per optimisation iteration, and the share of frames tracked.
// BM_Optimization100: 5 Levenberg-Marquardt iterations (as the optimisation
// thread runs them) over 100 keyframes on a circle with chain and loop edges.
// BM_RelocalizerPass and BM_RelocalizerStop: on the keyframes of the mapped
// loop, the time for the six workers to try every keyframe against one lost
// frame, and the time stop takes while they are busy.
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <g2o/core/robust_kernel_huber.h>

#include "tools/scene/DefaultScene.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KFConstraintStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/tracking/Relocalizer.h"
#include "slam/tracking/Sim3Tracker.h"
#include "slam/SlamSystem.h"
#include "slam/tracking/TrackingReference.h"
#include "slam/backend/VertexSim3.h"
#include "tests/slam/tracking/SE3TrackerTestSupport.h"
#include "tests/support/LoopSequence.h"

namespace {

using Sim3 = Sophus::Sim3Group<double>;
using namespace velan::se3_testing;

void BM_Sim3Tracking(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const RenderedPair pair = defaultScenePair(width, width * 3 / 4);
  const SE3 motion = motionOf({0.1, 0, 0.05}, {0, 8, 0});
  const std::unique_ptr<velan::Frame> keyframe = pair.keyframe(1);
  const std::unique_ptr<velan::Frame> second = pair.keyframeAt(motion, 1.2, 2);
  velan::TrackingReference reference;
  reference.importFrame(keyframe.get());
  velan::Sim3Tracker tracker(width, width * 3 / 4, pair.K());
  Sim3 start;
  start.translation() = Sim3(motion).translation();
  for (auto _ : state) {
    Sim3 estimate = tracker.trackFrameSim3(&reference, second.get(), start, 4, 3);
    estimate = tracker.trackFrameSim3(&reference, second.get(), estimate, 2, 2);
    estimate = tracker.trackFrameSim3(&reference, second.get(), estimate, 1, 1);
    benchmark::DoNotOptimize(estimate);
  }
  state.counters["diverged"] = tracker.hasDiverged;
  reference.invalidate();
}
BENCHMARK(BM_Sim3Tracking)->ArgName("width")->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond);

// The engine after mapping the loop with SLAM on at 30 frames per second.
struct MappedLoop {
  std::unique_ptr<velan::SlamSystem> engine;
  double trackedShare = 0;
};

MappedLoop mapLoop(bool realTime) {
  const kestor_test::RenderedSequence& sequence = kestor_test::loopSequence();
  const scene::PinholeCamera& c = sequence.camera;
  MappedLoop mapped;
  mapped.engine = std::make_unique<velan::SlamSystem>(c.width, c.height, cameraMatrixOf(c), true, 0, false);
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  const cv::Mat& first = sequence.frames[0];
  mapped.engine->randomInit(first.data, first.data, 0.0, 1, 1, noPrior);
  auto slot = std::chrono::steady_clock::now();
  long tracked = 0;
  for (std::size_t i = 1; i < sequence.frames.size(); ++i) {
    if (realTime) {
      slot += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(slot);
    }
    const cv::Mat& image = sequence.frames[i];
    tracked += mapped.engine->trackFrame(image.data, image.data, static_cast<unsigned>(i + 1), !realTime, i / 30.0, 1,
                                         noPrior);
  }
  mapped.trackedShare = static_cast<double>(tracked) / static_cast<double>(sequence.frames.size() - 1);
  return mapped;
}

void BM_EngineBackEnd(benchmark::State& state) {
  double searchMs = 0, optimizationMs = 0, trackedShare = 0;
  int searches = 0, iterations = 0, keyframes = 0;
  for (auto _ : state) {
    MappedLoop mapped = mapLoop(true);
    const velan::SlamSystem::BackEndTiming timing = mapped.engine->getBackEndTiming();
    searchMs += timing.constraintSearchMs;
    searches += timing.constraintSearches;
    optimizationMs += timing.optimizationMs;
    iterations += timing.optimizationIterations;
    keyframes += mapped.engine->getKeyFrameGraphSize();
    trackedShare += mapped.trackedShare;
  }
  state.counters["ms_per_constraint_search"] = searchMs / std::max(1, searches);
  state.counters["ms_per_optimization_iteration"] = optimizationMs / std::max(1, iterations);
  state.counters["keyframes"] = static_cast<double>(keyframes) / static_cast<double>(state.iterations());
  state.counters["tracked_share"] = trackedShare / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineBackEnd)->Iterations(1)->Unit(benchmark::kSecond);

// 100 keyframes on a circle of 5 m, each tracked on the one before with a
// small error, tied to it and, every fifth, to the keyframe half a circle on.
class CircleGraph {
 public:
  static constexpr int kKeyframes = 100;

  CircleGraph() {
    Eigen::Matrix3f K;
    K << 50, 0, 32, 0, 50, 24, 0, 0, 1;
    const std::vector<unsigned char> image(64 * 48, 100);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<Sim3> truth;
    for (int i = 0; i < kKeyframes; ++i) {
      const double angle = 2 * M_PI * i / kKeyframes;
      truth.emplace_back(Sophus::SO3Group<double>::exp(Eigen::Vector3d(0, angle, 0)).matrix(),
                         Eigen::Vector3d(5 * std::cos(angle), 0, 5 * std::sin(angle)));
      auto frame = std::make_shared<velan::Frame>(i + 1, 64, 48, K, 0.0, image.data(), nullptr, 1);
      if (i > 0) {
        Eigen::Matrix<double, 7, 1> drift;
        for (int k = 0; k < 7; ++k) drift[k] = noise(rng);
        frame->pose->setParent(frames.back()->pose, truth[i - 1].inverse() * truth[i] * Sim3::exp(drift));
      }
      graph.addFrame(frame.get());
      graph.rememberKeyframe(frame);
      frames.push_back(frame.get());
      graph.addKeyFrame(frame.get());
    }
    for (int i = 1; i < kKeyframes; ++i) tie(i, i - 1, truth);
    for (int i = 0; i < kKeyframes / 2; i += 5) tie(i, i + kKeyframes / 2, truth);
    graph.addElementsFromBuffer();
    for (velan::Frame* frame : frames)
      initial.push_back(static_cast<velan::VertexSim3*>(frame->pose->vertex)->estimate());
  }

  void reset() {
    for (std::size_t i = 0; i < frames.size(); ++i)
      static_cast<velan::VertexSim3*>(frames[i]->pose->vertex)->setEstimate(initial[i]);
  }

  velan::KeyFrameGraph graph;

 private:
  void tie(int a, int b, const std::vector<Sim3>& truth) {
    auto c = std::make_unique<velan::KFConstraintStruct>();
    c->firstKeyframe = frames[a];
    c->secondKeyframe = frames[b];
    c->relativePose = truth[a].inverse() * truth[b];
    c->information = Eigen::Matrix<double, 7, 7>::Identity() * 1e4;
    c->robustKernel = new g2o::RobustKernelHuber(std::sqrt(6000.0 * 1.5));
    graph.insertConstraint(std::move(c));
  }

  std::vector<velan::Frame*> frames;
  std::vector<Sim3> initial;
};

void BM_Optimization100(benchmark::State& state) {
  CircleGraph circle;
  for (auto _ : state) {
    state.PauseTiming();
    circle.reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(circle.graph.optimize(5));
  }
}
BENCHMARK(BM_Optimization100)->Unit(benchmark::kMillisecond);

const MappedLoop& mappedLoop() {
  static const MappedLoop mapped = mapLoop(false);
  return mapped;
}

cv::Mat unrelatedView() {
  scene::RenderSettings settings;
  settings.format = scene::PixelFormat::Grey;
  settings.supersample = 1;
  return scene::render(scene::defaultScene(1), kestor_test::loopSequence().camera, scene::defaultUnrelatedView(),
                       settings)
      .image;
}

void BM_RelocalizerPass(benchmark::State& state) {
  velan::SlamSystem& engine = *mappedLoop().engine;
  const cv::Mat lost = unrelatedView();
  velan::Relocalizer relocalizer(engine.getWidth(), engine.getHeight(), engine.getK());
  relocalizer.start(engine.getKeyFrameGraph());
  int id = 5000;
  for (auto _ : state) {
    relocalizer.updateCurrentFrame(std::make_shared<velan::Frame>(id++, engine.getWidth(), engine.getHeight(),
                                                                  engine.getK(), 0.0, lost.data, nullptr, 1));
    relocalizer.waitUntilIdle(10000);
  }
  relocalizer.stop();
  state.counters["keyframes"] = engine.getKeyFrameGraphSize();
}
BENCHMARK(BM_RelocalizerPass)->Unit(benchmark::kMillisecond);

void BM_RelocalizerStop(benchmark::State& state) {
  velan::SlamSystem& engine = *mappedLoop().engine;
  const cv::Mat lost = unrelatedView();
  velan::Relocalizer relocalizer(engine.getWidth(), engine.getHeight(), engine.getK());
  int id = 6000;
  for (auto _ : state) {
    state.PauseTiming();
    relocalizer.start(engine.getKeyFrameGraph());
    relocalizer.updateCurrentFrame(std::make_shared<velan::Frame>(id++, engine.getWidth(), engine.getHeight(),
                                                                  engine.getK(), 0.0, lost.data, nullptr, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the workers are busy
    state.ResumeTiming();
    relocalizer.stop();
  }
}
BENCHMARK(BM_RelocalizerStop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

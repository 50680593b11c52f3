// The whole frame road and the mapping thread on a rendered sweep.
//
// BM_FrameRoad: one native_trackFrame call per iteration (the plug-in loaded
// as a host loads it), from the export call to its return, with SLAM off and
// on, at 320 x 240 and 640 x 480. The sweep goes back and forth so that the
// camera never jumps.
//
// BM_HostFrameRoad: the same with the host's configuration (640 x 480 frames,
// their intrinsics through native_resetIntrinsicMatrix, SLAM off) and the
// engine at half the frame's size (resize 1, the plug-in's default) or at the
// frame's own (resize 0: native_resizeOdometry(false), which scanning wants).
//
// BM_FrameRoadProcessCpu, BM_HostFrameRoadProcessCpu: the same roads with the
// CPU time of the whole process per frame (the engine's threads and OpenCV's
// worker pool beside the frame thread), with OpenCV's pool as the process has
// it (pool 1) and switched off for that run only (pool 0). The two agree while
// no per-frame OpenCV call wakes the pool.
//
// BM_MappingAt30fps: frames handed to the engine at 30 frames per second
// (frame tracking on this thread, mapping on the engine's own): the mapping
// thread's time per mapping update, the longest the queue of frames waiting
// for mapping became, and the share of tracked frames that were mapped.
//
// BM_EngineRebuild: one engine rebuild through the exports (a queued
// native_resetTrackers) and the frame that initialises the new engine, with
// SLAM off and on; a rebuild that misses waking an engine thread shows here
// as a second or more.
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include "slam/SlamSystem.h"
#include "tests/plugin/PluginLibrary.h"
#include "tests/support/RenderedSequence.h"

namespace {

using kestor_test::RenderedSequence;

constexpr int kSweepFrames = 150;

// A sideways sweep there and back again, rendered once per size and format.
const RenderedSequence& pingPong(int width, scene::PixelFormat format) {
  static std::vector<std::pair<std::pair<int, int>, RenderedSequence>> cache;
  for (const auto& entry : cache)
    if (entry.first == std::make_pair(width, static_cast<int>(format))) return entry.second;
  scene::Trajectory poses = kestor_test::sidewaysSweep(kSweepFrames, 0.01);
  scene::Trajectory back(poses.rbegin() + 1, poses.rend() - 1);
  poses.insert(poses.end(), back.begin(), back.end());
  cache.emplace_back(std::make_pair(width, static_cast<int>(format)),
                     kestor_test::renderSequence(poses, width, width * 3 / 4, format));
  return cache.back().second;
}

bool sendFrame(const cv::Mat& frame) {
  std::array<float, 7> pose{};
  std::array<int, 128> events{};
  float prior[4] = {0, 0, 0, 1};
  return KESTOR_EXPORT_FN(native_trackFrame)(frame.data, frame.rows, frame.cols, pose.data(), events.data(), 0,
                                             frame.channels(), false, false, true, prior);
}

// Feeds the sequence's frames after the first (which set the engine up) in a
// loop, one per iteration, then ends the tracker object.
void feedMeasuredFrames(benchmark::State& state, const RenderedSequence& sequence) {
  std::size_t next = 1;
  long tracked = 0;
  for (auto _ : state) {
    tracked += sendFrame(sequence.frames[next]);
    next = (next + 1) % sequence.frames.size();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["tracked"] = static_cast<double>(tracked) / static_cast<double>(state.iterations());
  KESTOR_EXPORT_FN(native_doSlam)(true);
  KESTOR_EXPORT_FN(native_onDestroy)();
}

// Sets the plug-in up for the frame road at one frame size; the first frame
// runs the queued set-up and initialises the engine.
const RenderedSequence& startFrameRoad(int width, bool slam) {
  const RenderedSequence& sequence = pingPong(width, scene::PixelFormat::Rgb);
  const scene::PinholeCamera& c = sequence.camera;
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_doSlam)(slam);
  KESTOR_EXPORT_FN(native_setMarkerTrackerIntrinsic)(c.fx, c.fy, c.cx, c.cy);
  KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(c.fx, c.fy, c.cx, c.cy, 1);
  sendFrame(sequence.frames[0]);
  return sequence;
}

// The same with the host's configuration.
const RenderedSequence& startHostFrameRoad(bool resize) {
  const RenderedSequence& sequence = pingPong(640, scene::PixelFormat::Rgb);
  const scene::PinholeCamera& c = sequence.camera;
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_resizeOdometry)(resize);
  KESTOR_EXPORT_FN(native_doSlam)(false);
  KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(c.fx, c.fy, c.cx, c.cy);
  sendFrame(sequence.frames[0]);
  return sequence;
}

// OpenCV's own worker pool switched off for one benchmark run only, and the
// previous setting given back afterwards; the library itself never changes
// this process-wide setting, which is the host's.
class OpenCvPoolOff {
 public:
  explicit OpenCvPoolOff(bool off) : previous(cv::getNumThreads()), changed(off) {
    if (changed) cv::setNumThreads(0);
  }
  ~OpenCvPoolOff() {
    if (changed) cv::setNumThreads(previous);
  }
  OpenCvPoolOff(const OpenCvPoolOff&) = delete;
  OpenCvPoolOff& operator=(const OpenCvPoolOff&) = delete;

 private:
  int previous;
  bool changed;
};

void BM_FrameRoad(benchmark::State& state) {
  const RenderedSequence& sequence = startFrameRoad(static_cast<int>(state.range(0)), state.range(1) != 0);
  feedMeasuredFrames(state, sequence);
}
BENCHMARK(BM_FrameRoad)
    ->ArgNames({"width", "slam"})
    ->Args({320, 0})
    ->Args({320, 1})
    ->Args({640, 0})
    ->Args({640, 1})
    ->Iterations(600)
    ->Unit(benchmark::kMillisecond);

void BM_HostFrameRoad(benchmark::State& state) {
  const RenderedSequence& sequence = startHostFrameRoad(state.range(0) != 0);
  feedMeasuredFrames(state, sequence);
}
BENCHMARK(BM_HostFrameRoad)->ArgNames({"resize"})->Arg(1)->Arg(0)->Iterations(600)->Unit(benchmark::kMillisecond);

// The frame roads above with the CPU time of the whole process (the engine's
// threads, OpenCV's worker pool) per frame, with OpenCV's pool as the process
// has it (pool 1) and switched off for the run (pool 0).
void BM_FrameRoadProcessCpu(benchmark::State& state) {
  const OpenCvPoolOff poolOff(state.range(2) == 0);
  const RenderedSequence& sequence = startFrameRoad(static_cast<int>(state.range(0)), state.range(1) != 0);
  feedMeasuredFrames(state, sequence);
}

void BM_HostFrameRoadProcessCpu(benchmark::State& state) {
  const OpenCvPoolOff poolOff(state.range(1) == 0);
  const RenderedSequence& sequence = startHostFrameRoad(state.range(0) != 0);
  feedMeasuredFrames(state, sequence);
}

// Every run with the pool as the process has it comes before the first with it
// switched off: the pool given back its former size afterwards costs the frame
// road more CPU than the pool a process starts with.
void registerProcessCpuRuns(int pool) {
  benchmark::RegisterBenchmark("BM_FrameRoadProcessCpu", BM_FrameRoadProcessCpu)
      ->ArgNames({"width", "slam", "pool"})
      ->ArgsProduct({{320, 640}, {1}, {pool}})
      ->Iterations(600)
      ->MeasureProcessCPUTime()
      ->UseRealTime()  // the frame rate per second of wall time
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_HostFrameRoadProcessCpu", BM_HostFrameRoadProcessCpu)
      ->ArgNames({"resize", "pool"})
      ->ArgsProduct({{1, 0}, {pool}})
      ->Iterations(600)
      ->MeasureProcessCPUTime()
      ->UseRealTime()  // the frame rate per second of wall time
      ->Unit(benchmark::kMillisecond);
}

void BM_MappingAt30fps(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const bool slam = state.range(1) != 0;
  const RenderedSequence& sequence = pingPong(width, scene::PixelFormat::Grey);
  const scene::PinholeCamera& c = sequence.camera;
  Eigen::Matrix3f K;
  K << static_cast<float>(c.fx), 0, static_cast<float>(c.cx), 0, static_cast<float>(c.fy),
      static_cast<float>(c.cy), 0, 0, 1;
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  constexpr auto kFramePeriod = std::chrono::microseconds(33333);

  double mappingMs = 0;
  long mappingUpdates = 0, tracked = 0, frames = 0;
  int longestQueue = 0;
  for (auto _ : state) {
    velan::SlamSystem engine(c.width, c.height, K, slam, 1, false);
    const cv::Mat& first = sequence.frames[0];
    engine.randomInit(first.data, first.data, 0.0, 1, 1, noPrior);
    auto slot = std::chrono::steady_clock::now();
    for (std::size_t i = 1; i < sequence.frames.size(); ++i) {
      slot += kFramePeriod;
      std::this_thread::sleep_until(slot);
      const cv::Mat& image = sequence.frames[i];
      tracked += engine.trackFrame(image.data, image.data, static_cast<unsigned>(i + 1), false, i / 30.0, 1, noPrior);
      ++frames;
      longestQueue = std::max(longestQueue, engine.getUnmappedFrameCount());
    }
    mappingMs += engine.getMappingMilliseconds();
    mappingUpdates += engine.getMappingWorkIterations();
  }
  state.counters["mapping_ms_per_pass"] = mappingMs / std::max(1L, mappingUpdates);
  state.counters["mapped_share"] = static_cast<double>(mappingUpdates) / std::max(1L, tracked);
  state.counters["longest_queue"] = longestQueue;
  state.counters["tracked_share"] = static_cast<double>(tracked) / std::max(1L, frames);
}
BENCHMARK(BM_MappingAt30fps)
    ->ArgNames({"width", "slam"})
    ->Args({320, 0})
    ->Args({320, 1})
    ->Args({640, 0})
    ->Args({640, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_EngineRebuild(benchmark::State& state) {
  const bool slam = state.range(0) != 0;
  const RenderedSequence& sequence = pingPong(320, scene::PixelFormat::Rgb);
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_doSlam)(slam);
  sendFrame(sequence.frames[0]);
  for (auto _ : state) {
    KESTOR_EXPORT_FN(native_resetTrackers)();
    sendFrame(sequence.frames[0]);
  }
  KESTOR_EXPORT_FN(native_doSlam)(true);
  KESTOR_EXPORT_FN(native_onDestroy)();
}
BENCHMARK(BM_EngineRebuild)->ArgNames({"slam"})->Args({0})->Args({1})->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  registerProcessCpuRuns(1);
  registerProcessCpuRuns(0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

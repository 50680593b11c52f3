// Pyramid construction and keyframe point-cloud extraction at 640x480.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "slam/depth/DepthMapPixelHypothesis.h"
#include "slam/frames/Frame.h"
#include "slam/tracking/TrackingReference.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

Eigen::Matrix3f camera() {
  Eigen::Matrix3f K;
  K << 525, 0, 319.5f, 0, 525, 239.5f, 0, 0, 1;
  return K;
}

std::vector<unsigned char> randomGrey() {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<unsigned char> grey(kWidth * kHeight);
  for (unsigned char& b : grey) b = static_cast<unsigned char>(byte(rng));
  return grey;
}

void requireAllLevels(velan::Frame& frame, int flags) {
  for (int level = 0; level < velan::PYRAMID_LEVELS; ++level) frame.require(flags, level);
}

// A new frame per iteration with images, gradients and maximum gradients of
// all five levels: the work of one camera frame that becomes a keyframe.
void BM_FramePyramidAllData(benchmark::State& state) {
  const std::vector<unsigned char> grey = randomGrey();
  for (auto _ : state) {
    velan::Frame frame(0, kWidth, kHeight, camera(), 0.0, grey.data(), nullptr, 1);
    requireAllLevels(frame, velan::Frame::IMAGE | velan::Frame::GRADIENTS | velan::Frame::MAX_GRADIENTS);
    benchmark::DoNotOptimize(frame.maxGradients(4));
  }
}
BENCHMARK(BM_FramePyramidAllData)->Unit(benchmark::kMicrosecond);

// The image levels only (what frame tracking on levels 4 and 3 needs first).
void BM_FramePyramidImagesOnly(benchmark::State& state) {
  const std::vector<unsigned char> grey = randomGrey();
  for (auto _ : state) {
    velan::Frame frame(0, kWidth, kHeight, camera(), 0.0, grey.data(), nullptr, 1);
    requireAllLevels(frame, velan::Frame::IMAGE);
    benchmark::DoNotOptimize(frame.image(4));
  }
}
BENCHMARK(BM_FramePyramidImagesOnly)->Unit(benchmark::kMicrosecond);

// Point-cloud extraction of one level of a keyframe with depth at every pixel
// (the worst case; a semi-dense keyframe has far fewer points).
void BM_MakePointCloud(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::vector<unsigned char> grey = randomGrey();
  velan::Frame keyframe(0, kWidth, kHeight, camera(), 0.0, grey.data(), nullptr, 1);
  std::vector<velan::DepthMapPixelHypothesis> depth(kWidth * kHeight);
  for (int i = 0; i < kWidth * kHeight; ++i) depth[i] = velan::DepthMapPixelHypothesis(0.5f, 0.5f, 0.01f, 0.01f, 5);
  keyframe.setDepth(depth.data());
  requireAllLevels(keyframe, velan::Frame::IMAGE | velan::Frame::GRADIENTS | velan::Frame::IDEPTH);

  velan::TrackingReference reference;
  for (auto _ : state) {
    reference.importFrame(&keyframe);  // forgets the built level
    reference.makePointCloud(level);
    benchmark::DoNotOptimize(reference.pointCount[level]);
  }
  state.counters["points"] = reference.pointCount[level];
}
BENCHMARK(BM_MakePointCloud)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

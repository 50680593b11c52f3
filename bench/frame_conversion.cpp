// The per-frame colour conversions of the frame road, at a host's 640 x 480:
// the engine's grey image from an RGB frame (BM_GreyFromColour) and the
// host's NV21 camera frame to RGB (BM_Nv21ToRgb), each in the row bands the
// plug-in uses (banded 1) and as one cv::cvtColor call (banded 0). CPU is the
// whole process's: one cv::cvtColor call of this size runs on OpenCV's worker
// pool, whose workers keep spinning for a while after it; the banded
// conversion stays on the calling thread. The goal: the banded conversions
// take less process CPU than one call. Back to back, as here, the pool stays
// awake and one call takes less wall time than the bands; at a frame's pace
// it does not (see bench_engine_frame_road's process-CPU runs).
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "plugin/Nv21ToRgb.h"
#include "slam/frames/FrameGrey.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

void BM_GreyFromColour(benchmark::State& state) {
  const bool banded = state.range(0) != 0;
  cv::Mat colour(kHeight, kWidth, CV_8UC3);
  cv::RNG(1).fill(colour, cv::RNG::UNIFORM, 0, 256);
  cv::Mat grey;
  for (auto _ : state) {
    if (banded)
      velan::greyFromColour(colour, grey);
    else
      cv::cvtColor(colour, grey, cv::COLOR_RGB2GRAY);
    benchmark::DoNotOptimize(grey.data);
  }
}
BENCHMARK(BM_GreyFromColour)
    ->ArgNames({"banded"})
    ->Arg(1)
    ->Arg(0)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

void BM_Nv21ToRgb(benchmark::State& state) {
  const bool banded = state.range(0) != 0;
  cv::Mat nv21(kHeight + kHeight / 2, kWidth, CV_8UC1);
  cv::RNG(2).fill(nv21, cv::RNG::UNIFORM, 0, 256);
  cv::Mat rgb(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    if (banded)
      velan::nv21ToRgb(nv21, rgb);
    else
      cv::cvtColor(nv21, rgb, cv::COLOR_YUV2RGB_NV21, 3);
    benchmark::DoNotOptimize(rgb.data);
  }
}
BENCHMARK(BM_Nv21ToRgb)->ArgNames({"banded"})->Arg(1)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

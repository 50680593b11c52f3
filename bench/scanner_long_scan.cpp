// The memory a long scan holds per recorded keyframe, between mesh builds.
//
// BM_LongScanMemory records a long sequence of 320 x 240 keyframes (a
// textured, gently curved wall seen from a camera moving along it, every
// fourth pixel with a depth) into the scanner's record and the
// reconstruction's source cloud, as the engine's mapping thread does, and
// after every fourth keyframe runs a mesh build on a copy of the record as
// the build task does (load, prepare, Poisson surface of depth 7, trim; no
// texturing, which writes files). The heap in use (malloc's own figures) is read after
// each build; heap_MB_per_keyframe is its growth from the first build to the
// last divided by the keyframes recorded in between.
#include <malloc.h>

#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "Reconstruction/src/Reconstructor.h"
#include "slam/scanner/VelScanner.h"
#include "tests/support/ConsoleCapture.h"

namespace {

constexpr int kCols = 320, kRows = 240;
constexpr float kF = 288, kCx = 160, kCy = 120;
constexpr int kKeyframes = 32;
constexpr int kKeyframesPerBuild = 4;

double heapInUseMegabytes() {
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

struct Keyframe {
  std::vector<float> rgb;
  ormo::com::KeyFrameRAWData record;
};

// Keyframe k of the camera moving sideways along a wall about 2 m away.
Keyframe wallKeyframe(int k) {
  Keyframe keyframe;
  cv::Mat texture(kRows, kCols, CV_8UC3, cv::Scalar(128, 128, 128));
  std::mt19937 random(100 + k);
  for (int blob = 0; blob < 300; ++blob)
    cv::circle(texture, cv::Point(static_cast<int>(random() % kCols), static_cast<int>(random() % kRows)),
               2 + static_cast<int>(random() % 9), cv::Scalar(random() % 256, random() % 256, random() % 256),
               cv::FILLED);
  keyframe.rgb.assign(texture.data, texture.data + texture.total() * 3);
  ormo::com::KeyFrameRAWData& record = keyframe.record;
  record.rows = kRows;
  record.cols = kCols;
  record.rgb = keyframe.rgb.data();
  record.lens = {1 / kF, 1 / kF, -kCx / kF, -kCy / kF};
  record.depthMap = cv::Mat(kRows, kCols, CV_32F, cv::Scalar(-1));
  const float x0 = 0.05f * static_cast<float>(k);
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kCols; ++x) {
      const int i = y * kCols + x;
      const float* c = &keyframe.rgb[static_cast<std::size_t>(3 * i)];
      record.colors.emplace_back(c[2], c[1], c[0]);
      if (x % 2 != 0 || y % 2 != 0) continue;
      const float worldX = x0 + (static_cast<float>(x) - kCx) / kF * 2.0f;
      const float depth = 2.0f + 0.2f * std::sin(3.0f * worldX);
      record.depthMap.at<float>(y, x) = depth;
      record.pointColors.push_back(record.colors.back());
    }
  }
  record.pose = Sophus::Sim3Group<float>(Eigen::Quaternionf::Identity(), Eigen::Vector3f(x0, 0, 0));
  return keyframe;
}

// A mesh build on a copy of the record, with the engine's settings.
void buildMesh(Reconstructor& reconstructor, const ormo::com::ReconstructionParameters& record) {
  reconstructor.loadReconstructionData(record, "frame-", "/nonexistent/");
  reconstructor.prepareCloud(50, "/nonexistent/", 7, 0);
  reconstructor.reconstruct(7, 1.0f, 3);
  reconstructor.trim();
}

void BM_LongScanMemory(benchmark::State& state) {
  const cv::Mat camera = (cv::Mat_<double>(3, 3) << kF, 0, kCx, 0, kF, kCy, 0, 0, 1);
  double perKeyframe = 0, atFirstBuild = 0, atLastBuild = 0;
  for (auto _ : state) {
    const kestor_test::ConsoleCapture quiet;  // the scanner's and the builds' lines
    velan::scanner::VelScanner scanner(camera);
    Reconstructor reconstructor;
    int firstBuildKeyframes = 0, lastBuildKeyframes = 0;
    for (int k = 0; k < kKeyframes; ++k) {
      {
        const Keyframe keyframe = wallKeyframe(k);
        scanner.scanKeyFrame(&reconstructor, keyframe.record, false);
      }
      if ((k + 1) % kKeyframesPerBuild != 0) continue;
      buildMesh(reconstructor, scanner.getReconstructionParameters());
      const double heap = heapInUseMegabytes();
      if (firstBuildKeyframes == 0) {
        firstBuildKeyframes = k + 1;
        atFirstBuild = heap;
      }
      lastBuildKeyframes = k + 1;
      atLastBuild = heap;
    }
    perKeyframe = (atLastBuild - atFirstBuild) / (lastBuildKeyframes - firstBuildKeyframes);
  }
  state.counters["heap_MB_per_keyframe"] = perKeyframe;
  state.counters["heap_MB_after_first_build"] = atFirstBuild;
  state.counters["heap_MB_after_last_build"] = atLastBuild;
  state.counters["keyframes"] = kKeyframes;
}
BENCHMARK(BM_LongScanMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// The scanner's file work, on one core: recording one keyframe (JPEG, depth
// file and the append to the record and the source cloud) at 640 x 480 and
// 320 x 240 with a fifth of the pixels holding a depth, and one cloud-marker
// save over 20 recorded keyframes at 320 x 240.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "Reconstruction/src/Reconstructor.h"
#include "slam/scanner/VelScanner.h"
#include "tests/support/ConsoleCapture.h"

namespace {

namespace fs = std::filesystem;

// record.rgb points into the rgb vector, so the two must live together. Moving a Keyframe keeps
// the vector's buffer and the pointer valid; a copy's record would still point at the source's
// buffer.
struct Keyframe {
  std::vector<float> rgb;
  ormo::com::KeyFrameRAWData record;
};

// Draws random discs on grey and gives about a fifth of the pixels a depth between 1 and 3. The
// same seed and size give the same keyframe, which SaveCloudMarker relies on to repeat its
// recording.
Keyframe makeKeyframe(int cols, int rows, std::uint32_t seed) {
  Keyframe keyframe;
  cv::Mat texture(rows, cols, CV_8UC3, cv::Scalar(128, 128, 128));
  std::mt19937 random(seed);
  for (int blob = 0; blob < cols; ++blob)
    cv::circle(texture, cv::Point(static_cast<int>(random() % cols), static_cast<int>(random() % rows)),
               2 + static_cast<int>(random() % 9), cv::Scalar(random() % 256, random() % 256, random() % 256),
               cv::FILLED, cv::LINE_AA);
  // The bytes become floats, three per pixel in OpenCV's blue, green, red order. The flat copy
  // works because a newly allocated Mat has no gaps between rows.
  keyframe.rgb.assign(texture.data, texture.data + texture.total() * 3);
  const float f = 0.9f * cols, cx = cols / 2.0f, cy = rows / 2.0f;
  ormo::com::KeyFrameRAWData& record = keyframe.record;
  record.rows = rows;
  record.cols = cols;
  record.rgb = keyframe.rgb.data();
  // Inverse intrinsics: a pixel x maps to x / f - cx / f. At 320 columns f is 288 and cx is 160,
  // so the centre column gives 160 / 288 - 160 / 288 = 0.
  record.lens = {1 / f, 1 / f, -cx / f, -cy / f};
  // -1 marks a pixel without depth; the last loop below keeps only values above 0.
  record.depthMap = cv::Mat(rows, cols, CV_32F, cv::Scalar(-1));
  std::uniform_real_distribution<float> depth(1.0f, 3.0f);
  for (int i = 0; i < rows * cols; ++i) {
    const float* c = &keyframe.rgb[static_cast<std::size_t>(3 * i)];
    // Reversed indices turn blue, green, red into red, green, blue. Pixel 2 reads floats 8, 7 and
    // 6.
    record.colors.emplace_back(c[2], c[1], c[0]);
    if (random() % 5 == 0) record.depthMap.at<float>(i / cols, i % cols) = depth(random);
  }
  // pointColors gets one entry per pixel with depth, in row-major order, so its n-th colour
  // belongs to the n-th positive depth.
  for (int i = 0; i < rows * cols; ++i)
    if (record.depthMap.at<float>(i / cols, i % cols) > 0) record.pointColors.push_back(record.colors[i]);
  return keyframe;
}

// Must use the same focal length and centre as the lens values in makeKeyframe. For 640 x 480 that
// is f = 576 with centre (320, 240).
cv::Mat cameraFor(int cols, int rows) {
  const double f = 0.9 * cols;
  return (cv::Mat_<double>(3, 3) << f, 0, cols / 2.0, 0, f, rows / 2.0, 0, 0, 1);
}

// The process id keeps concurrent runs apart, and leftovers under the same name are removed before
// the folder is created.
fs::path benchFolder() {
  const fs::path folder = fs::temp_directory_path() / ("kestor-bench-scanner-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void RecordKeyframe(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = cols * 3 / 4;
  const Keyframe keyframe = makeKeyframe(cols, rows, 3);
  const fs::path folder = benchFolder();
  const kestor_test::ConsoleCapture quiet;  // the scanner's lines
  for (auto _ : state) {
    // A new scanner and reconstructor per iteration keep each timed call a first keyframe, instead
    // of an append to a growing record.
    state.PauseTiming();
    auto scanner = std::make_unique<velan::scanner::VelScanner>(cameraFor(cols, rows));
    scanner->setScannerPath(folder.string());
    auto reconstructor = std::make_unique<Reconstructor>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(scanner->scanKeyFrame(reconstructor.get(), keyframe.record, true));
  }
  fs::remove_all(folder);
}
BENCHMARK(RecordKeyframe)->Arg(640)->Arg(320)->Unit(benchmark::kMillisecond);

void SaveCloudMarker(benchmark::State& state) {
  constexpr int kCols = 320, kRows = 240;
  const fs::path folder = benchFolder();
  const kestor_test::ConsoleCapture quiet;  // the scanner's lines
  velan::scanner::VelScanner recorder(cameraFor(kCols, kRows));
  recorder.setScannerPath(folder.string());
  // The temporary Keyframe lives until the end of the full expression, so record.rgb stays valid
  // during the call.
  for (int k = 0; k < 20; ++k) recorder.scanKeyFrame(nullptr, makeKeyframe(kCols, kRows, 10 + k).record, true);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh scanner of the same recording: each save starts without entries.
    velan::scanner::VelScanner scanner(cameraFor(kCols, kRows));
    scanner.setScannerPath(folder.string());
    for (int k = 0; k < 20; ++k) {
      // Seeds 10 to 29 repeat the recorder's keyframes, so this scanner's record matches the
      // recording in the shared folder.
      Keyframe keyframe = makeKeyframe(kCols, kRows, 10 + k);
      scanner.scanKeyFrame(nullptr, keyframe.record, false);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(scanner.saveCloudMarker());
  }
  fs::remove_all(folder);
}
// The iteration count is fixed because every pass first builds 20 keyframes outside the timing, 60
// over the three.
BENCHMARK(SaveCloudMarker)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

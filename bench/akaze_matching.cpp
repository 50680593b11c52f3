// AKAZE extraction and matching of one live frame against a marker, with the
// coordinator's matcher settings: the work of one marker search before the
// pose solve. The marker (500 pixels on its smaller side) is extracted once
// with CLAHE over its five-level pyramid; each iteration extracts a 640x480
// frame with CLAHE on one level and matches it against the marker.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/com/FrameInfo.h"
#include "vision/match/AkazeMatcher.h"
#include "vision/track/MarkerTuning.h"

#ifndef KESTOR_OPENCV_SAMPLES_DIR
#define KESTOR_OPENCV_SAMPLES_DIR "/usr/share/doc/opencv-doc/examples/data"
#endif

namespace {

using ormo::com::FrameInfo;
using ormo::match::AkazeMatcher;

void coordinatorSetUp(AkazeMatcher& m) { ormo::slam::applyMarkerTuning(m); }

// The sample photo in RGB order, or a synthetic texture when it is missing.
cv::Mat photo(const char* name, cv::Size fallback, unsigned seed) {
  cv::Mat image = cv::imread(std::string(KESTOR_OPENCV_SAMPLES_DIR) + "/" + name, cv::IMREAD_COLOR);
  if (!image.empty()) {
    cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
    return image;
  }
  image.create(fallback, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(image, image, cv::Size(0, 0), 2.0);
  return image;
}

cv::Mat resizedTo(const cv::Mat& image, cv::Size size) {
  cv::Mat out;
  cv::resize(image, out, size, 0, 0, cv::INTER_LINEAR);
  return out;
}

void BM_AkazeFrameAgainstMarker(benchmark::State& state) {
  AkazeMatcher matcher;
  coordinatorSetUp(matcher);
  FrameInfo marker(resizedTo(photo("graf1.png", {800, 640}, 1), {625, 500}));
  matcher.processOneFrameWithCLAHE(marker, true);
  const cv::Mat frameImage = resizedTo(photo("graf3.png", {800, 640}, 2), {640, 480});

  std::size_t keypoints = 0, matches = 0;
  for (auto _ : state) {
    FrameInfo frame(frameImage);
    matcher.processOneFrameWithCLAHE(frame, false);
    std::vector<cv::DMatch> found;
    matcher.match(frame.keypoints, frame.descriptors, marker.descriptors, marker.keypoints, found);
    benchmark::DoNotOptimize(found.data());
    keypoints = frame.keypoints.size();
    matches = found.size();
  }
  state.counters["marker_keypoints"] = static_cast<double>(marker.keypoints.size());
  state.counters["frame_keypoints"] = static_cast<double>(keypoints);
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_AkazeFrameAgainstMarker)->Unit(benchmark::kMillisecond);

void BM_AkazeFrameExtractionOnly(benchmark::State& state) {
  AkazeMatcher matcher;
  coordinatorSetUp(matcher);
  const cv::Mat frameImage = resizedTo(photo("graf3.png", {800, 640}, 2), {640, 480});
  for (auto _ : state) {
    FrameInfo frame(frameImage);
    matcher.processOneFrameWithCLAHE(frame, false);
    benchmark::DoNotOptimize(frame.keypoints.data());
  }
}
BENCHMARK(BM_AkazeFrameExtractionOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

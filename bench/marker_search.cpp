// The marker search after feature extraction: matching one frame's features
// against the image marker (with its seven synthetic views) or against the
// recent-match cache, then the RANSAC pose solve. The frame is a rendered
// 640x480 view of a 480-pixel marker; its features are extracted once.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "tools/scene/Renderer.h"
#include "vision/match/AkazeMatcher.h"
#include "vision/track/CloudTracker.h"
#include "vision/track/MarkerTuning.h"
#include "vision/track/PnPRANSACSolver.h"

#ifndef KESTOR_OPENCV_SAMPLES_DIR
#define KESTOR_OPENCV_SAMPLES_DIR "/usr/share/doc/opencv-doc/examples/data"
#endif

namespace {

// The tracker sits behind a pointer, so the Setup can be returned by value and the search can
// still change the tracker's state between calls. The frame keeps its extracted keypoints and
// descriptors for reuse.
struct Setup {
  std::unique_ptr<ormo::slam::CloudTracker> tracker;
  ormo::com::FrameInfo frame;
};

// Builds the marker, then a frame that shows the same picture, so a match is there to be found.
// One matcher object serves both the tracker and the frame, and it is tuned before either uses it.
Setup makeSetup() {
  cv::Mat picture = cv::imread(std::string(KESTOR_OPENCV_SAMPLES_DIR) + "/baboon.jpg", cv::IMREAD_COLOR);
  if (picture.empty()) {
    // Without the sample picture, noise of the same 480-pixel size stands in. The fixed seed 3
    // makes it equal in every run, and the upper bound 256 is exclusive, so bytes span 0 to 255.
    picture.create(480, 480, CV_8UC3);
    cv::RNG(3).fill(picture, cv::RNG::UNIFORM, 0, 256);
  }
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);
  auto matcher = cv::makePtr<ormo::match::AkazeMatcher>();
  ormo::slam::applyMarkerTuning(*matcher);

  Setup s;
  s.tracker = std::make_unique<ormo::slam::CloudTracker>(camera.cameraMatrix(), cv::Mat());
  s.tracker->setMatcher(matcher);
  // The matcher and this switch are in place before init receives the picture.
  s.tracker->m_useMultipleAngles = true;
  s.tracker->init(picture, true, cv::Mat());
  s.tracker->setPnPSolver(cv::makePtr<ormo::slam::PnPRANSACSolver>());

  scene::Scene world;
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  // The picture is tilted by 0.4 rad, about 23 degrees, and shifted off the optical axis, so the
  // pose solve does not get a plain frontal view.
  pose.linear() = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()).toRotationMatrix();
  pose.translation() = Eigen::Vector3d(0.02, 0.03, 1.4);
  world.addImage(picture, pose, 1.0);
  s.frame = ormo::com::FrameInfo(scene::render(world, camera, Eigen::Isometry3d::Identity()).image);
  matcher->processOneFrameWithCLAHE(s.frame, false);
  return s;
}

// Runs one search on the stored features, so no extraction is timed. The matched points and rows
// are discarded; only success is returned.
bool search(Setup& s) {
  std::vector<cv::KeyPoint> matched;
  cv::Mat rows;
  return s.tracker->trackFeatures(s.frame.keypoints, s.frame.descriptors, matched, rows, cv::Mat());
}

void BM_MarkerSearchWholeMarker(benchmark::State& state) {
  Setup s = makeSetup();
  int found = 0;
  for (auto _ : state) {
    s.tracker->m_lastSearchSolved = false;  // as after a lost frame: the whole marker is matched
    // The bool adds 0 or 1, so 40 successes in 50 iterations give a found_share of 0.8.
    found += search(s);
  }
  state.counters["marker_points"] = static_cast<double>(s.tracker->m_markerWorldPoints.size());
  state.counters["frame_keypoints"] = static_cast<double>(s.frame.keypoints.size());
  state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MarkerSearchWholeMarker)->Unit(benchmark::kMillisecond);

// The untimed first search fills the state that the timed ones start from. Unlike the whole-marker
// run, the loop leaves m_lastSearchSolved alone, so each search follows on from the result of the
// one before.
void BM_MarkerSearchThroughTheCache(benchmark::State& state) {
  Setup s = makeSetup();
  search(s);
  int found = 0;
  for (auto _ : state) found += search(s);
  // Read after the loop, so this is the cache as the last search left it.
  state.counters["cache_entries"] = static_cast<double>(s.tracker->m_cacheMarkerIndices.size());
  state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MarkerSearchThroughTheCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

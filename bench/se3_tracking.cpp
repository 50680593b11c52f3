// SE(3) frame tracking against a keyframe with true depth, on pairs rendered
// from the project's default scene, at 640x480 and 320x240.
//
// The tracker runs with the engine's frame-tracking schedule (no iteration on
// level 4, all iterations on level 3). The keyframe's point clouds are built
// once, as they are for every frame tracked against one keyframe.
#include <memory>

#include <benchmark/benchmark.h>

#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "slam/frames/Frame.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/tracking/TrackingReference.h"
#include "sophus/se3.hpp"

namespace {

using SE3 = Sophus::SE3Group<double>;

// A keyframe with the renderer's depth and a frame moved by a few pixels and
// about a degree against it.
class TrackingPair {
 public:
  TrackingPair(int width, int height)
      : world(scene::defaultScene()),
        camera(scene::PinholeCamera::forSize(width, height)),
        keyframePose(scene::lookAt(Eigen::Vector3d(-0.3, -0.1, 0.3), scene::defaultSceneCentre())) {
    K << static_cast<float>(camera.fx), 0, static_cast<float>(camera.cx), 0, static_cast<float>(camera.fy),
        static_cast<float>(camera.cy), 0, 0, 1;
    const scene::RenderedFrame key = render(keyframePose);
    keyframe = frameOf(key.image, 1);
    const cv::Mat depth = key.depth.clone();
    keyframe->setDepthFromGroundTruth(depth.ptr<float>());

    const SE3 motion(Sophus::SO3Group<double>::exp(Eigen::Vector3d(0.01, -0.015, 0.01)),
                     Eigen::Vector3d(0.03, -0.02, 0.05));
    frameImage = render(keyframePose * Eigen::Isometry3d(motion.matrix())).image.clone();
    reference.importFrame(keyframe.get());
  }

  std::unique_ptr<velan::Frame> frameOf(const cv::Mat& grey, int id) const {
    return std::make_unique<velan::Frame>(id, grey.cols, grey.rows, K, 0.0, grey.data, nullptr, 1);
  }

  std::unique_ptr<velan::SE3Tracker> engineTracker() const {
    auto tracker = std::make_unique<velan::SE3Tracker>(camera.width, camera.height, K);
    tracker->settings.iterationLimit[4] = 0;
    return tracker;
  }

  scene::Scene world;
  scene::PinholeCamera camera;
  Eigen::Isometry3d keyframePose;
  Eigen::Matrix3f K;
  std::unique_ptr<velan::Frame> keyframe;
  cv::Mat frameImage;
  velan::TrackingReference reference;

 private:
  scene::RenderedFrame render(const Eigen::Isometry3d& pose) const {
    scene::RenderSettings settings;
    settings.supersample = 2;
    return scene::render(world, camera, pose, settings);
  }
};

void reportTracking(benchmark::State& state, const velan::SE3Tracker& tracker) {
  state.counters["ok"] = tracker.trackingOk ? 1 : 0;
  state.counters["iterations"] = tracker.lastIteration + 1;
  state.counters["points"] = tracker.warpedCount;
}

// The tracking call alone: the frame's levels 3 and 4 are built beforehand.
void BM_TrackFrame(benchmark::State& state) {
  TrackingPair pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::unique_ptr<velan::Frame> frame = pair.frameOf(pair.frameImage, 2);
  const std::unique_ptr<velan::SE3Tracker> tracker = pair.engineTracker();
  tracker->trackFrame(&pair.reference, frame.get(), SE3());
  for (auto _ : state) benchmark::DoNotOptimize(tracker->trackFrame(&pair.reference, frame.get(), SE3()));
  reportTracking(state, *tracker);
}
BENCHMARK(BM_TrackFrame)->Args({640, 480})->Args({320, 240})->Unit(benchmark::kMillisecond);

// A new frame per iteration: copying the camera bytes, building the image and
// gradient levels the tracker reads, and tracking.
void BM_NewFrameAndTrackFrame(benchmark::State& state) {
  TrackingPair pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::unique_ptr<velan::SE3Tracker> tracker = pair.engineTracker();
  for (auto _ : state) {
    const std::unique_ptr<velan::Frame> frame = pair.frameOf(pair.frameImage, 2);
    benchmark::DoNotOptimize(tracker->trackFrame(&pair.reference, frame.get(), SE3()));
  }
  reportTracking(state, *tracker);
}
BENCHMARK(BM_NewFrameAndTrackFrame)->Args({640, 480})->Args({320, 240})->Unit(benchmark::kMillisecond);

// The test alignment against the keyframe's stored level-4 cloud (re-localiser,
// keyframe search, constraint search).
void BM_TrackFrameOnPermaref(benchmark::State& state) {
  TrackingPair pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  pair.keyframe->setPermaRef(&pair.reference);
  const std::unique_ptr<velan::Frame> frame = pair.frameOf(pair.frameImage, 2);
  velan::SE3Tracker tracker(pair.camera.width, pair.camera.height, pair.K);
  tracker.trackFrameOnPermaref(pair.keyframe.get(), frame.get(), SE3());
  for (auto _ : state) benchmark::DoNotOptimize(tracker.trackFrameOnPermaref(pair.keyframe.get(), frame.get(), SE3()));
  state.counters["ok"] = tracker.trackingOk ? 1 : 0;
  state.counters["points"] = tracker.warpedCount;
}
BENCHMARK(BM_TrackFrameOnPermaref)->Args({640, 480})->Args({320, 240})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Size queries and copies from several host threads while another thread
// sends frames and loads and resets markers, so that every read-out changes
// size between one thread's query and its copy. Each copy goes into arrays of
// exactly the queried size followed by a guard that must stay untouched; the
// sanitizer builds run the same test to find overruns and races.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HostFrames.h"
#include "PluginLibrary.h"
#include "SmallCloudMarker.h"
#include "vision/MarkerTrackingSupport.h"
#include "vision/com/CloudMarkerFile.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kGuard = 64;  // entries after the sized part of every array
constexpr float kGuardFloat = -12345.0f;
constexpr double kGuardDouble = -12345.0;
constexpr unsigned char kGuardByte = 0xA5;

// An array of `count` entries of `width` values, followed by the guard.
template <typename T>
std::vector<T> guarded(std::uint64_t count, std::size_t width, T guard) {
  return std::vector<T>(count * width + kGuard, guard);
}

template <typename T>
bool guardIntact(const std::vector<T>& array, T guard) {
  return std::all_of(array.end() - kGuard, array.end(), [guard](T v) { return v == guard; });
}

// What one reader thread saw.
struct ReaderCounts {
  long copies = 0;
  long overruns = 0;
  long cloudCopiesWithPoints = 0;
  long rayCopiesWithRays = 0;
};

void readEveryReadout(ReaderCounts& counts) {
  const std::uint64_t cloud = KESTOR_EXPORT_FN(native_getCachedCloudSize)();
  auto cloudPoints = guarded(cloud, 3, kGuardFloat);
  auto cloudColours = guarded(cloud, 3, kGuardByte);
  KESTOR_EXPORT_FN(native_getCachedPointCloud)(cloudPoints.data(), cloudColours.data());
  counts.overruns += !guardIntact(cloudPoints, kGuardFloat) + !guardIntact(cloudColours, kGuardByte);
  counts.cloudCopiesWithPoints += cloud > 0;

  const int depth = KESTOR_EXPORT_FN(native_getPointCloudSize)();
  auto depthPoints = guarded(static_cast<std::uint64_t>(depth), 3, kGuardFloat);
  auto depthColours = guarded(static_cast<std::uint64_t>(depth), 3, kGuardByte);
  KESTOR_EXPORT_FN(native_getDepthMapInVectors)(depthPoints.data(), depthColours.data());
  counts.overruns += !guardIntact(depthPoints, kGuardFloat) + !guardIntact(depthColours, kGuardByte);

  const std::uint64_t rays = KESTOR_EXPORT_FN(native_getRaySize)();
  auto centres = guarded(rays, 3, kGuardDouble);
  auto points = guarded(rays, 3, kGuardDouble);
  KESTOR_EXPORT_FN(native_getRaysTriangulation)(centres.data(), points.data());
  counts.overruns += !guardIntact(centres, kGuardDouble) + !guardIntact(points, kGuardDouble);
  counts.rayCopiesWithRays += rays > 0;

  float meshCounts[3] = {0, 0, 0};
  KESTOR_EXPORT_FN(native_getMeshVerticesSize)(&meshCounts[0], &meshCounts[1], &meshCounts[2]);
  auto vertices = guarded(static_cast<std::uint64_t>(meshCounts[0]), 3, kGuardFloat);
  auto indices = guarded(static_cast<std::uint64_t>(meshCounts[1]), 1, kGuardFloat);
  auto colours = guarded(static_cast<std::uint64_t>(meshCounts[2]), 3, kGuardFloat);
  KESTOR_EXPORT_FN(native_getMeshVertices)(vertices.data(), indices.data(), colours.data());
  counts.overruns += !guardIntact(vertices, kGuardFloat) + !guardIntact(indices, kGuardFloat) +
                     !guardIntact(colours, kGuardFloat);
  counts.copies += 4;
}

TEST(ReadoutStress, CopiesFitTheirQueriedSizeWhileFramesAndMarkersChangeThem) {
  const fs::path folder = fs::temp_directory_path() / ("kestor-readout-stress-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string smallCloud = (folder / "small.yaml").string();
  const std::string largeCloud = (folder / "large.yaml").string();
  ASSERT_TRUE(ormo::com::writeCloudMarkerFile(smallCloud, kestor_test::smallCloudMarker(10), cv::Mat::eye(3, 3, CV_64F)));
  ASSERT_TRUE(ormo::com::writeCloudMarkerFile(largeCloud, kestor_test::smallCloudMarker(60), cv::Mat::eye(3, 3, CV_64F)));

  // The photo graf1 as the image marker, seen straight on: marker searches
  // find it on most frames, and every sighting records a ray.
  const cv::Mat picture = marker_test::samplePicture("graf1.png", 480);
  ASSERT_FALSE(picture.empty()) << "samples in " << marker_test::kSamples;
  const cv::Mat rgbPicture = marker_test::rgbOf(picture);
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);
  const cv::Mat frame = marker_test::renderMarker(picture, marker_test::markerPose(0, 0, 0, {0, 0, 1.3}), camera);

  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(static_cast<float>(camera.fx), static_cast<float>(camera.fy),
                                                static_cast<float>(camera.cx), static_cast<float>(camera.cy));
  std::atomic<bool> stop{false};
  std::atomic<long> framesSent{0};
  // The frame thread steps through marker changes: an image marker stays
  // until its sightings have recorded rays (and a few frames more), every
  // other change for a few frames.
  std::thread frames([&] {
    long framesLeft = 0;
    bool waitingForRays = false;
    for (long step = 0; !stop;) {
      if (waitingForRays && KESTOR_EXPORT_FN(native_getRaySize)() > 0) {
        waitingForRays = false;
        framesLeft = 10;
      }
      if (!waitingForRays && framesLeft-- <= 0) {
        switch (step++ % 4) {
          case 0:
            KESTOR_EXPORT_FN(native_addMarker)(rgbPicture.data, rgbPicture.rows, rgbPicture.cols, 3, false, false,
                                               false);
            waitingForRays = true;
            break;
          case 1: KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(largeCloud.c_str()); break;
          case 2: KESTOR_EXPORT_FN(native_resetMarkerTracker)(); break;
          default: KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(smallCloud.c_str()); break;
        }
        framesLeft = 5;
      }
      kestor_test::sendFrame(frame.clone());
      ++framesSent;
    }
  });
  std::vector<ReaderCounts> counts(3);
  std::atomic<long> rayCopiesSoFar{0};
  std::vector<std::thread> readers;
  for (ReaderCounts& c : counts)
    readers.emplace_back([&stop, &c, &rayCopiesSoFar] {
      while (!stop) {
        const long before = c.rayCopiesWithRays;
        readEveryReadout(c);
        rayCopiesSoFar += c.rayCopiesWithRays - before;
      }
    });
  // Three seconds, and in slow (sanitizer or loaded) runs on until rays were
  // copied and twenty frames sent; only a hang exceeds the bound.
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  while (elapsed() < std::chrono::seconds(3) ||
         ((rayCopiesSoFar == 0 || framesSent < 20) && elapsed() < std::chrono::minutes(5)))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  frames.join();
  for (std::thread& reader : readers) reader.join();
  KESTOR_EXPORT_FN(native_onDestroy)();
  fs::remove_all(folder);

  EXPECT_GE(framesSent.load(), 20);
  long cloudCopies = 0, rayCopies = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_GT(counts[i].copies, 0) << "reader " << i;
    EXPECT_EQ(counts[i].overruns, 0) << "reader " << i << " saw a copy run past its queried size";
    cloudCopies += counts[i].cloudCopiesWithPoints;
    rayCopies += counts[i].rayCopiesWithRays;
  }
  // The sizes really changed under the readers: clouds and rays were copied.
  EXPECT_GT(cloudCopies, 0);
  EXPECT_GT(rayCopies, 0);
}

}  // namespace

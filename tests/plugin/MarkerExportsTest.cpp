// Markers through the exports: image markers found in rendered frames, cloud
// markers loaded from their file, and files that must not be loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "HostFrames.h"
#include "PluginLibrary.h"
#include "SmallCloudMarker.h"
#include "support/TempFolder.h"
#include "vision/MarkerTrackingSupport.h"
#include "vision/com/CloudMarkerFile.h"

namespace {

namespace fs = std::filesystem;
using kestor_test::FrameResult;
using kestor_test::sendFrame;
using kestor_test::smallCloudMarker;
namespace ev = kestor::event;

class MarkerExports : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  }
  void TearDown() override {
    KESTOR_EXPORT_FN(native_onDestroy)();
  }
  // The camera's intrinsics and the photo graf1 as the image marker, as a host queues them.
  void addGrafMarker() {
    picture = marker_test::samplePicture("graf1.png", 480);
    ASSERT_FALSE(picture.empty()) << "samples in " << marker_test::kSamples;
    KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(static_cast<float>(camera.fx), static_cast<float>(camera.fy),
                                                  static_cast<float>(camera.cx), static_cast<float>(camera.cy));
    cv::Mat rgbPicture = marker_test::rgbOf(picture);
    KESTOR_EXPORT_FN(native_addMarker)(rgbPicture.data, rgbPicture.rows, rgbPicture.cols, 3, false, false, false);
  }

  // Removed after TearDown has destroyed the engine that writes into it.
  const kestor_test::TempFolder scratch{"kestor-markers"};
  const fs::path folder = scratch.path();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);
  cv::Mat picture;
};

// Index of the first occurrence of code at or after `from`, or -1.
long indexOf(const std::vector<int>& events, int code, std::size_t from = 0) {
  for (std::size_t i = from; i < events.size(); ++i)
    if (events[i] == code) return static_cast<long>(i);
  return -1;
}

// Which frame's events carry a search's outcome depends on how fast the
// search task runs: the paced plug-in makes it the same on any machine.
class PacedMarkerExports : public MarkerExports {
 protected:
  kestor_test::PacedPlugin paced;
};

TEST_F(PacedMarkerExports, ImageMarkerIsAddedSearchedAndFound) {
  addGrafMarker();

  const cv::Mat frame =
      marker_test::renderMarker(picture, marker_test::markerPose(0, 0, 0, {0, 0, 1.3}), camera);
  const FrameResult first = sendFrame(frame.clone());
  // Construction's marker-tracker reset, the intrinsics, the add, then the frame's outcome.
  ASSERT_GE(first.events.size(), 3u);
  EXPECT_EQ(std::vector<int>(first.events.begin(), first.events.begin() + 3), (std::vector<int>{ev::MarkerTrackerReset, ev::IntrinsicsSet, ev::MarkerAdded}));

  // The search runs on its own task: its events come with later frames (with
  // the paced plug-in, a search started with a frame is collected by the next).
  std::vector<int> events(first.events.begin() + 3, first.events.end());
  for (int i = 0; i < 200 && indexOf(events, ev::MarkerFound) < 0; ++i) {
    const FrameResult next = sendFrame(frame.clone());
    events.insert(events.end(), next.events.begin(), next.events.end());
  }
  for (int i = 0; i < 50 && indexOf(events, ev::MarkerSearchFinished, std::max(0L, indexOf(events, ev::MarkerFound))) < 0; ++i) {
    const FrameResult next = sendFrame(frame.clone());
    events.insert(events.end(), next.events.begin(), next.events.end());
  }
  const long found = indexOf(events, ev::MarkerFound);
  ASSERT_GE(found, 0) << "the marker was never found";
  // The successful search started before it found the marker and finished after.
  EXPECT_NE(std::find(events.begin(), events.begin() + found, ev::MarkerSearchStarted), events.begin() + found);
  EXPECT_GT(indexOf(events, ev::MarkerSearchFinished, static_cast<std::size_t>(found)), found);
  sendFrame(frame.clone());  // the frame road takes over the finished search

  float centre[2] = {0, 0};
  KESTOR_EXPORT_FN(native_getMarkerCenter)(centre);
  EXPECT_NEAR(centre[0], camera.cx, 3.0);
  EXPECT_NEAR(centre[1], camera.cy, 3.0);
  EXPECT_GT(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 0u);
  // Image marker points carry no colours: the read-out reports them white.
  const std::uint64_t count = KESTOR_EXPORT_FN(native_getCachedCloudSize)();
  std::vector<float> points(3 * count);
  std::vector<unsigned char> colours(3 * count, 0);
  KESTOR_EXPORT_FN(native_getCachedPointCloud)(points.data(), colours.data());
  EXPECT_EQ(colours.front(), 255);
  for (std::size_t i = 0; i < count; ++i) EXPECT_FLOAT_EQ(points[3 * i + 2], 0.0f) << "marker points lie on z = 0";
}

TEST_F(MarkerExports, CloudMarkerFileLoadsItsPointsWithoutAnEvent) {
  const std::string path = (folder / "ovra_cloudMarker.yaml").string();
  ASSERT_TRUE(ormo::com::writeCloudMarkerFile(path, smallCloudMarker(30), cv::Mat::eye(3, 3, CV_64F)));
  sendFrame();
  KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(path.c_str());
  const FrameResult frame = sendFrame();
  EXPECT_EQ(indexOf(frame.events, ev::MarkerAdded), -1);
  ASSERT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 30u);
  std::vector<float> points(90);
  std::vector<unsigned char> colours(90);
  KESTOR_EXPORT_FN(native_getCachedPointCloud)(points.data(), colours.data());
  EXPECT_FLOAT_EQ(points[3 * 2 + 1], 0.04f);
  EXPECT_EQ(std::vector<int>(colours.begin(), colours.begin() + 3), (std::vector<int>{10, 20, 200}));
}

TEST_F(MarkerExports, BadCloudMarkerFilesLeaveNoMarker) {
  const std::string good = (folder / "good.yaml").string();
  ASSERT_TRUE(ormo::com::writeCloudMarkerFile(good, smallCloudMarker(25), cv::Mat::eye(3, 3, CV_64F)));
  std::ifstream in(good);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    const char* name;
    std::string content;
    const char* file;
  };
  const Case cases[] = {
      {"zero bytes", "", "empty.yaml"},
      {"truncated", text.substr(0, text.size() / 2), "truncated.yaml"},
      {"huge frame count", "%YAML:1.0\nFramesCount: 1000000000\nMarkerSize: 3\n", "huge.yaml"},
      {"binary noise", std::string("\x01\x02\xff\xfe%YAML", 9), "noise.yaml"},
      {"not a yaml path", text, "marker.txt"},
      {"missing file", "", "does-not-exist.yaml"},
  };
  for (const Case& c : cases) {
    const fs::path path = folder / c.file;
    if (std::string(c.file) != "does-not-exist.yaml") std::ofstream(path, std::ios::binary) << c.content;
    KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(path.string().c_str());
    const FrameResult frame = sendFrame();
    EXPECT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 0u) << c.name;
    EXPECT_EQ(indexOf(frame.events, ev::MarkerAdded), -1) << c.name;
  }
}

}  // namespace

namespace {

namespace ev = kestor::event;

// Fifty frames with the search task and the debug overlay running, then on
// until a search has found the marker (which a loaded machine delays): meant
// for the ThreadSanitizer build, where it checks the hand-over of search
// results. Only a hang exceeds the bound.
TEST_F(MarkerExports, SearchesAndOverlayOverFiftyFrames) {
  addGrafMarker();
  KESTOR_EXPORT_FN(native_setDebug)(true);
  const cv::Mat frame =
      marker_test::renderMarker(picture, marker_test::markerPose(20, 0, 30, {0, 0, 1.2}), camera);
  int found = 0;
  for (int i = 0; i < 50; ++i) {
    const FrameResult result = sendFrame(frame.clone());
    found += static_cast<int>(std::count(result.events.begin(), result.events.end(), ev::MarkerFound));
    float position[3], ray[3], translation[3], q1[4], q2[4];
    KESTOR_EXPORT_FN(native_MarkerInmarkerSpaceAndCamInOdoemtrySpace)(position, ray, translation, q1, q2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto start = std::chrono::steady_clock::now();
  while (found == 0 && std::chrono::steady_clock::now() - start < std::chrono::minutes(5)) {
    const FrameResult result = sendFrame(frame.clone());
    found += static_cast<int>(std::count(result.events.begin(), result.events.end(), ev::MarkerFound));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(found, 0);
  EXPECT_GT(KESTOR_EXPORT_FN(native_getRaySize)(), 0u);
}

}  // namespace

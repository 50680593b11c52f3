// The boundary under a careless or hostile host: absurd sizes and
// intrinsics, null output pointers, a copy after the data grew since the
// size query, a debug callback that calls back, and files that are not
// regular files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "HostFrames.h"
#include "PluginLibrary.h"
#include "SmallCloudMarker.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "vision/com/CloudMarkerFile.h"

namespace {

namespace fs = std::filesystem;
using kestor_test::FrameResult;
using kestor_test::sendFrame;
using kestor_test::ConsoleCapture;

int countOf(const std::vector<int>& events, int code) {
  return static_cast<int>(std::count(events.begin(), events.end(), code));
}

class HostileCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  }
  void TearDown() override {
    KESTOR_EXPORT_FN(native_onDestroy)();
    KESTOR_EXPORT_FN(SetDebugFunction)(nullptr);
  }
  // An engine that tracks the still test frame: its first frame initialises it.
  void trackingEngine() {
    sendFrame();
    ASSERT_TRUE(sendFrame().tracked) << "the still frame tracks once the engine is initialised";
  }
  std::string writeCloudMarker(const char* name, int points) {
    const std::string path = (folder / name).string();
    EXPECT_TRUE(ormo::com::writeCloudMarkerFile(path, kestor_test::smallCloudMarker(points), cv::Mat::eye(3, 3, CV_64F)));
    return path;
  }
  // Removed after TearDown has destroyed the engine that writes into it.
  const kestor_test::TempFolder scratch{"kestor-hostile"};
  const fs::path folder = scratch.path();
};

// Every refused request prints a line naming its reason, raises no event and
// leaves the engine as it was (the next frame still tracks: no rebuild); the
// rebuilds that follow (resizing, a valid camera, saving) find an engine.
TEST_F(HostileCalls, AbsurdSizesAndIntrinsicsAreRefusedAndChangeNothing) {
  const float huge = 1e30f, nan = std::nanf("");
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"odometry size 0 x 480", [] { KESTOR_EXPORT_FN(native_setOdometryHeightAndWidth)(0, 480); }},
      {"odometry size 100000 x 100000", [] { KESTOR_EXPORT_FN(native_setOdometryHeightAndWidth)(100000, 100000); }},
      {"odometry size -16 x 480", [] { KESTOR_EXPORT_FN(native_setOdometryHeightAndWidth)(-16, 480); }},
      {"odometry size 640 x 8192", [] { KESTOR_EXPORT_FN(native_setOdometryHeightAndWidth)(640, 8192); }},
      {"odometry cy 1e30", [=] { KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(500, 500, 160, huge, 1); }},
      {"odometry fx 1e30", [=] { KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(huge, 500, 160, 120, 1); }},
      {"odometry scale 1000000", [] { KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(500, 500, 160, 120, 1000000); }},
      {"odometry scale -2", [] { KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(500, 500, 160, 120, -2); }},
      {"odometry principal point 1, 1", [] { KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(500, 500, 1, 1, 1); }},
      {"odometry cx nan", [=] { KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(500, 500, nan, 120, 1); }},
      {"one camera cx 1e30", [=] { KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(520, 520, huge, 240); }},
      {"one camera principal point 4, 4", [] { KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(520, 520, 4, 4); }},
      {"marker camera cx 1e9", [] { KESTOR_EXPORT_FN(native_setMarkerTrackerIntrinsic)(500, 500, 1e9f, 240); }},
      {"marker camera fy -inf", [] { KESTOR_EXPORT_FN(native_setMarkerTrackerIntrinsic)(500, -INFINITY, 320, 240); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trackingEngine();
    c.call();
    ConsoleCapture capture;
    const FrameResult refused = sendFrame();
    const std::string printed = capture.text();
    EXPECT_NE(printed.find("refused"), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << "one line per refusal:\n" << printed;
    EXPECT_TRUE(refused.tracked) << "the engine was not rebuilt";
    EXPECT_EQ(countOf(refused.events, kestor::event::IntrinsicsSet), 0);

    // Rebuilds after the refusal work on a whole engine.
    KESTOR_EXPORT_FN(native_resizeOdometry)(true);
    sendFrame();
    EXPECT_TRUE(sendFrame().tracked);
    KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(500, 500, 320, 240, 1);
    const FrameResult rebuilt = sendFrame();
    EXPECT_EQ(countOf(rebuilt.events, kestor::event::IntrinsicsSet), 1);
    KESTOR_EXPORT_FN(native_savePointCloudToYaml)(false, false, false);
    EXPECT_TRUE(sendFrame().tracked);
  }
}

// Every output pointer, null where something would be written: nothing is
// written, one line is printed, and the plug-in goes on.
TEST_F(HostileCalls, NullOutputPointersWriteNothingAndPrintOneLine) {
  const std::string path = writeCloudMarker("cloud.yaml", 20);
  KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(path.c_str());
  trackingEngine();
  ASSERT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 20u);
  std::vector<float> f(4096, 5.0f);
  std::vector<double> d(4096, 5.0);
  std::vector<unsigned char> b(4096, 5);
  float* F = f.data();
  double* D = d.data();
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"getMarkerTrackerPose", [&] { KESTOR_EXPORT_FN(native_getMarkerTrackerPose)(F, F, nullptr, F, F); }},
      {"getMarkerTrackerPose scale", [&] { KESTOR_EXPORT_FN(native_getMarkerTrackerPose)(F, F, F, F, nullptr); }},
      {"MarkerInmarkerSpace", [&] { KESTOR_EXPORT_FN(native_MarkerInmarkerSpaceAndCamInOdoemtrySpace)(F, nullptr, F, F, F); }},
      {"getMarkerCenter", [] { KESTOR_EXPORT_FN(native_getMarkerCenter)(nullptr); }},
      {"getMarkerCenterDepth", [] { KESTOR_EXPORT_FN(native_getMarkerCenterDepth)(nullptr); }},
      {"getMarkerCenterAndTranslation", [&] { KESTOR_EXPORT_FN(native_getMarkerCenterAndTranslationAndRotationInMarkerSpace)(D, nullptr, D); }},
      {"getLasKFPose", [] { KESTOR_EXPORT_FN(native_getLasKFPose)(nullptr); }},
      {"getMeshVerticesSize", [&] { KESTOR_EXPORT_FN(native_getMeshVerticesSize)(F, nullptr, F); }},
      {"getCachedPointCloud points", [&] { KESTOR_EXPORT_FN(native_getCachedPointCloud)(nullptr, b.data()); }},
      {"getCachedPointCloud colours", [&] { KESTOR_EXPORT_FN(native_getCachedPointCloud)(F, nullptr); }},
      {"getReconstructionSettings", [] { KESTOR_EXPORT_FN(native_getReconstructionSettings)(nullptr); }},
      {"getReconstructionVoxelSettings", [] { KESTOR_EXPORT_FN(native_getReconstructionVoxelSettings)(nullptr); }},
  };
  for (const Case& c : cases) {
    KESTOR_EXPORT_FN(native_getCachedCloudSize)();  // the cloud copy has 20 points to write
    ConsoleCapture capture;
    c.call();
    const std::string printed = capture.text();
    EXPECT_NE(printed.find("null output"), std::string::npos) << c.name << ": " << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << c.name << ": " << printed;
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](float v) { return v == 5.0f; })) << c.name;
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](double v) { return v == 5.0; })) << c.name;
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](unsigned char v) { return v == 5; })) << c.name;
  }
  // Arrays with nothing to write may be null (a host's empty vectors).
  KESTOR_EXPORT_FN(native_getRaySize)();
  KESTOR_EXPORT_FN(native_getPointCloudSize)();
  float counts[3];
  KESTOR_EXPORT_FN(native_getMeshVerticesSize)(&counts[0], &counts[1], &counts[2]);
  ConsoleCapture capture;
  KESTOR_EXPORT_FN(native_getRaysTriangulation)(nullptr, nullptr);
  KESTOR_EXPORT_FN(native_getDepthMapInVectors)(nullptr, nullptr);
  KESTOR_EXPORT_FN(native_getMeshVertices)(nullptr, nullptr, nullptr);
  EXPECT_EQ(capture.text(), "");
  EXPECT_TRUE(sendFrame().tracked);
}

// The cloud grows from 10 to 40 points between the size query and the copy:
// the copy fills the 10 points the host made room for and no more.
TEST_F(HostileCalls, ACopyWritesNoMoreThanItsLastSizeQueryReturned) {
  const std::string small = writeCloudMarker("small.yaml", 10);
  const std::string large = writeCloudMarker("large.yaml", 40);
  KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(small.c_str());
  sendFrame();
  const std::uint64_t count = KESTOR_EXPORT_FN(native_getCachedCloudSize)();
  ASSERT_EQ(count, 10u);
  KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(large.c_str());
  sendFrame();  // another thread's frame: the larger marker is loaded now

  constexpr std::size_t kSlack = 200;  // room past the sized part, to see any overrun
  std::vector<float> points(3 * count + kSlack, -7.0f);
  std::vector<unsigned char> colours(3 * count + kSlack, 7);
  KESTOR_EXPORT_FN(native_getCachedPointCloud)(points.data(), colours.data());
  EXPECT_FLOAT_EQ(points[3 * 9 + 1], 0.18f) << "the sized part is filled";
  EXPECT_TRUE(std::all_of(points.begin() + 3 * count, points.end(), [](float v) { return v == -7.0f; }));
  EXPECT_TRUE(std::all_of(colours.begin() + 3 * count, colours.end(), [](unsigned char v) { return v == 7; }));

  // A query after the change lets the whole cloud through.
  ASSERT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 40u);
  std::vector<float> all(3 * 40, -7.0f);
  std::vector<unsigned char> allColours(3 * 40);
  KESTOR_EXPORT_FN(native_getCachedPointCloud)(all.data(), allColours.data());
  EXPECT_FLOAT_EQ(all[3 * 39 + 2], 0.5f);
}

// A size query answered 0 because there was no tracker object holds the copy
// that follows to 0: a host that queried 40 points, lost the object, queried
// again (0, a one-element array) and then made a new object with a new
// marker gets nothing written past that element.
TEST_F(HostileCalls, ASizeQueryWithoutTrackerObjectHoldsTheNextCopyToNothing) {
  const std::string large = writeCloudMarker("large.yaml", 40);
  KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(large.c_str());
  sendFrame();
  ASSERT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 40u);
  KESTOR_EXPORT_FN(native_onDestroy)();
  ASSERT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 0u);

  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(large.c_str());
  sendFrame();
  constexpr std::size_t kSlack = 200;  // room past the one element, to see any overrun
  std::vector<float> points(3 + kSlack, -7.0f);
  std::vector<unsigned char> colours(3 + kSlack, 7);
  KESTOR_EXPORT_FN(native_getCachedPointCloud)(points.data(), colours.data());
  EXPECT_TRUE(std::all_of(points.begin(), points.end(), [](float v) { return v == -7.0f; }));
  EXPECT_TRUE(std::all_of(colours.begin(), colours.end(), [](unsigned char v) { return v == 7; }));
}

// A callback that calls an export runs after the boundary lock is released:
// the export it calls returns, and the texts arrive in order.
std::atomic<int> keyframesSeenByCallback{-1};
std::atomic<int> callbackCalls{0};
void callBackIntoThePlugin(const char*) {
  keyframesSeenByCallback = KESTOR_EXPORT_FN(native_getKFSize)();
  ++callbackCalls;
}

TEST_F(HostileCalls, ADebugCallbackMayCallAnExport) {
  keyframesSeenByCallback = -1;
  callbackCalls = 0;
  KESTOR_EXPORT_FN(SetDebugFunction)(callBackIntoThePlugin);
  auto query = std::async(std::launch::async, [] {
    float a[3], b[3], c[3], d[4], e[4];
    for (int i = 0; i < 3; ++i) KESTOR_EXPORT_FN(native_MarkerInmarkerSpaceAndCamInOdoemtrySpace)(a, b, c, d, e);
  });
  if (query.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
    // The query holds the plug-in's lock for ever: nothing else can end cleanly.
    std::cerr << "the debug callback deadlocked inside the plug-in" << std::endl;
    std::_Exit(1);
  }
  EXPECT_EQ(callbackCalls, 3);
  EXPECT_EQ(keyframesSeenByCallback, 0);
}

// A FIFO named "*.yaml" would block the frame road in its open for ever, a
// folder named so is no file either: both are refused with a line, and the
// frame returns.
TEST_F(HostileCalls, ACloudMarkerPathThatIsNoRegularFileIsRefused) {
  const fs::path fifo = folder / "pipe.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path directory = folder / "folder.yaml";
  fs::create_directories(directory);
  for (const fs::path& path : {fifo, directory}) {
    SCOPED_TRACE(path.string());
    KESTOR_EXPORT_FN(native_addCloudMarkerYaml)(path.c_str());
    ConsoleCapture capture;
    auto frame = std::async(std::launch::async, [] { return sendFrame(); });
    if (frame.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
      ADD_FAILURE() << "the frame road blocked on " << path;
      // Give the blocked reader an end of file, so that the test can finish.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    frame.get();
    const std::string printed = capture.text();
    EXPECT_NE(printed.find("not a regular file"), std::string::npos) << printed;
    EXPECT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 0u);
  }
}

}  // namespace

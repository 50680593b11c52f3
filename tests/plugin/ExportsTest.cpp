// The plug-in's boundary as a host sees it: loaded with dlopen, driven
// through its exported functions only.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "PluginLibrary.h"
#include "support/ConsoleCapture.h"
#include "TestFrames.h"
#include "HostFrames.h"

namespace {

using kestor_test::FrameResult;
using kestor_test::sendFrame;
using kestor_test::ConsoleCapture;
namespace ev = kestor::event;

// Gives each test a newly created tracker object, driven through the library's exports like
// everything else here. The object lives inside the loaded library rather than in the fixture, so
// it has to be destroyed explicitly or it would carry over into the next test.
class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { KESTOR_EXPORT_FN(native_resetNativeWrapper)(); }
  // The debug callback is cleared as well as the object, because the library would otherwise go on
  // holding a pointer to a test's function after that test has ended.
  void TearDown() override {
    KESTOR_EXPORT_FN(native_onDestroy)();
    KESTOR_EXPORT_FN(SetDebugFunction)(nullptr);
  }
};

// Reads the export names from the source tree, one per line. A file that cannot be opened gives an
// empty vector instead of an error, and the callers' size and equality checks then fail on it.
std::vector<std::string> exportListFromSource() {
  std::ifstream list(std::string(KESTOR_SOURCE_DIR) + "/plugin/exports/exports.list");
  std::vector<std::string> names;
  // Blank lines are skipped, but other lines are taken whole: a trailing space or carriage return
  // would become part of the name and break the comparison.
  for (std::string name; std::getline(list, name);)
    if (!name.empty()) names.push_back(name);
  return names;
}

// The host contract's functions, no more and no fewer; the symbol-table
// check holds the library's dynamic symbols to the export list.
TEST(ExportTable, TheExportListIsTheHostContract) {
  std::vector<std::string> contract = {
      "native_trackFrame", "native_resetNativeWrapper", "native_onDestroy", "native_resetTrackers",
      "native_resetMarkerTracker", "native_resetIntrinsicMatrix", "native_setOdometryIntrinsic",
      "native_setMarkerTrackerIntrinsic", "native_setOdometryHeightAndWidth", "native_resizeOdometry",
      "native_doSlam", "native_setDebug", "native_setMarkerPoseType", "native_needResetMarkerTracker",
      "native_setTempDir", "native_initAndResetScanner", "native_setBuildMeshSettings",
      "native_setReconstructionSettings", "native_getReconstructionSettings",
      "native_setReconstructionVoxelSettings", "native_getReconstructionVoxelSettings", "native_addMarker",
      "native_addCloudMarker", "native_addCloudMarkerYaml", "native_saveCloudMarker", "native_savePointCloudToYaml",
      "native_getMarkerTrackerPose", "native_MarkerInmarkerSpaceAndCamInOdoemtrySpace", "native_getMarkerCenter",
      "native_getMarkerCenterDepth", "native_getMarkerCenterAndTranslationAndRotationInMarkerSpace",
      "native_getLasKFPose", "native_getKFSize", "native_isSlamEnabled", "native_getPointCloudSize",
      "native_getDepthMapInVectors", "native_getCachedCloudSize", "native_getCachedPointCloud", "native_getRaySize",
      "native_getRaysTriangulation", "native_getMeshVerticesSize", "native_getMeshVertices", "native_getErrorCatch",
      "native_YUV2RGB", "native_test", "SetDebugFunction"};
  // The count is written out separately, so dropping a function from both this table and the list
  // file still fails.
  ASSERT_EQ(contract.size(), 46u);
  std::vector<std::string> listed = exportListFromSource();
  // Sorting both sides makes the order in either place irrelevant. Duplicates survive the sort, so
  // a name listed twice is a mismatch too.
  std::sort(contract.begin(), contract.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, contract);
}

TEST(ExportTable, EveryListedExportResolves) {
  const std::vector<std::string> names = exportListFromSource();
  ASSERT_EQ(names.size(), 46u);
  // The function type is a placeholder: the symbol is only looked up, never called, so the real
  // signatures do not matter here. The loop continues past a failure, so one run names each export
  // that does not resolve.
  for (const std::string& name : names) EXPECT_NO_THROW(kestor_test::PluginLibrary::instance().get<void()>(name.c_str())) << name;
}

TEST(ExportTable, NativeTestPrintsItsNameAndReturnsTrue) {
  ConsoleCapture capture;
  EXPECT_TRUE(KESTOR_EXPORT_FN(native_test)());
  EXPECT_EQ(capture.text(), "native_test()\n");
}

// Creating the tracker object already leaves one event behind, and it reaches the host with the
// first frame, ahead of that frame's own loss code. Tests that compare event lists send a frame
// first to get it out of the way.
TEST_F(ExportsTest, FirstFrameReportsConstructionResetThenLoss) {
  const FrameResult first = sendFrame();
  EXPECT_FALSE(first.tracked);
  EXPECT_EQ(first.events, (std::vector<int>{ev::MarkerTrackerReset, ev::OdometryLost}));
  // A lost frame without a marker leaves the caller's pose untouched.
  EXPECT_EQ(first.pose, (kestor_test::PoseRecord{9, 9, 9, 9, 9, 9, 9}));
}

TEST_F(ExportsTest, QueuedCommandsRunAtTheNextFrameInArrivalOrder) {
  sendFrame();  // consume the construction events
  KESTOR_EXPORT_FN(native_resetMarkerTracker)();
  KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(520, 520, 320, 240);
  KESTOR_EXPORT_FN(native_resetTrackers)();
  // Nothing has run yet: the queue waits for a frame.
  EXPECT_EQ(KESTOR_EXPORT_FN(native_getKFSize)(), 0);
  const FrameResult frame = sendFrame();
  // The first reset comes from native_resetMarkerTracker and the intrinsics event from
  // native_resetIntrinsicMatrix. native_resetTrackers accounts for the next two codes, since it
  // resets the marker tracker too. The loss belongs to the frame itself, after the whole queue has
  // run.
  EXPECT_EQ(frame.events, (std::vector<int>{ev::MarkerTrackerReset, ev::IntrinsicsSet, ev::MarkerTrackerReset,
                                            ev::TrackersReset, ev::OdometryLost}));
}

// Most output buffers start with a value that differs from the expected default, so an export that
// writes nothing cannot pass for one that writes zeros, and the reverse.
TEST_F(ExportsTest, QueryDefaultsAfterReset) {
  EXPECT_TRUE(KESTOR_EXPORT_FN(native_isSlamEnabled)());
  EXPECT_EQ(KESTOR_EXPORT_FN(native_getKFSize)(), 0);
  EXPECT_EQ(KESTOR_EXPORT_FN(native_getPointCloudSize)(), 0);
  EXPECT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 0u);
  EXPECT_EQ(KESTOR_EXPORT_FN(native_getRaySize)(), 0u);
  EXPECT_STREQ(KESTOR_EXPORT_FN(native_getErrorCatch)(), "");

  float counts[3] = {-1, -1, -1};
  KESTOR_EXPORT_FN(native_getMeshVerticesSize)(&counts[0], &counts[1], &counts[2]);
  EXPECT_EQ(counts[0], 0.0f);
  EXPECT_EQ(counts[1], 0.0f);
  EXPECT_EQ(counts[2], 0.0f);

  // The solver's settings are not the host's to read; the voxel filter's are.
  float settings[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  // This getter must leave all eight fives alone, which also lets the same buffer serve the voxel
  // query below.
  KESTOR_EXPORT_FN(native_getReconstructionSettings)(settings);
  EXPECT_TRUE(std::all_of(std::begin(settings), std::end(settings), [](float v) { return v == 5; }));
  KESTOR_EXPORT_FN(native_getReconstructionVoxelSettings)(settings);
  EXPECT_EQ(settings[0], 500.0f);
  EXPECT_EQ(settings[1], 2.0f);
  EXPECT_FLOAT_EQ(settings[2], 0.02f);
  EXPECT_EQ(settings[3], 5.0f) << "three values written";

  float centre[2] = {7, 7}, depth = 7;
  KESTOR_EXPORT_FN(native_getMarkerCenter)(centre);
  KESTOR_EXPORT_FN(native_getMarkerCenterDepth)(&depth);
  EXPECT_EQ(centre[0], 0.0f);
  EXPECT_EQ(centre[1], 0.0f);
  EXPECT_EQ(depth, 0.0f);

  // The default keyframe pose is six zeros and a final one, not seven zeros.
  float kfPose[7];
  KESTOR_EXPORT_FN(native_getLasKFPose)(kfPose);
  EXPECT_EQ(std::vector<float>(kfPose, kfPose + 7), (std::vector<float>{0, 0, 0, 0, 0, 0, 1}));

  // With a tracker object present this query succeeds even before any frame; without one it
  // returns false, as ExportsWithoutTrackerObject expects.
  float oq[4], op[3], mq[4], mp[3], scale = 3;
  EXPECT_TRUE(KESTOR_EXPORT_FN(native_getMarkerTrackerPose)(oq, op, mq, mp, &scale));

  // Unlike native_getMarkerCenter above, which writes zeros when there is no marker yet, this
  // query leaves its buffers as they were.
  double c[2] = {4, 4}, t[3] = {4, 4, 4}, q[4] = {4, 4, 4, 4};
  KESTOR_EXPORT_FN(native_getMarkerCenterAndTranslationAndRotationInMarkerSpace)(c, t, q);
  EXPECT_EQ(c[0], 4.0);
  EXPECT_EQ(t[2], 4.0);
  EXPECT_EQ(q[3], 4.0);
}

// The export takes a plain function pointer, which cannot carry captured state, so the callback
// records into globals. Each test that uses them has to set them back first.
std::atomic<int> callbackCalls{0};
std::string callbackText;
void recordCallback(const char* text) {
  ++callbackCalls;
  callbackText = text;
}

TEST_F(ExportsTest, FailedMarkerQueryPassesTheErrorTextToTheDebugCallback) {
  callbackCalls = 0;
  // A start value other than the empty string shows that the callback really delivered an empty
  // text.
  callbackText = "unset";
  KESTOR_EXPORT_FN(SetDebugFunction)(recordCallback);
  float a[3], b[3], c[3], d[4], e[4];
  EXPECT_FALSE(KESTOR_EXPORT_FN(native_MarkerInmarkerSpaceAndCamInOdoemtrySpace)(a, b, c, d, e));
  // The count is read straight after the export returns, so the callback has to run within the
  // call and not at a later frame.
  EXPECT_EQ(callbackCalls, 1);
  EXPECT_EQ(callbackText, "");
}

// native_setDebug is a queued command: it changes nothing until a frame runs the queue, which is
// why each switch is followed by sendFrame before its effect is checked.
TEST_F(ExportsTest, DebugOffSilencesStandardOutputUntilSwitchedOnAgain) {
  KESTOR_EXPORT_FN(native_setDebug)(false);
  {
    ConsoleCapture capture;
    KESTOR_EXPORT_FN(native_test)();  // still before the frame: the command has not run
    EXPECT_EQ(capture.text(), "native_test()\n");
  }
  sendFrame();
  {
    ConsoleCapture capture;
    KESTOR_EXPORT_FN(native_test)();
    // The silence covers the process's standard output as a whole, so text the host itself writes
    // to std::cout disappears too.
    std::cout << "written by the host" << std::endl;
    EXPECT_EQ(capture.text(), "");
  }
  KESTOR_EXPORT_FN(native_setDebug)(true);
  sendFrame();
  ConsoleCapture capture;
  KESTOR_EXPORT_FN(native_test)();
  EXPECT_EQ(capture.text(), "native_test()\n");
}

TEST_F(ExportsTest, EventsBeyondTheArrayLimitArriveWithTheNextFrame) {
  sendFrame();
  // Each queued reset yields one event, so this makes six more than one frame's array can hold.
  const int resets = kestor::kMaxEventsPerFrame + 6;
  for (int i = 0; i < resets; ++i) KESTOR_EXPORT_FN(native_resetMarkerTracker)();
  const FrameResult first = sendFrame();
  // The resets run before the frame is processed, so they fill the array completely and the first
  // frame's own loss code, if there is one, waits along with the six left over.
  ASSERT_EQ(static_cast<int>(first.events.size()), kestor::kMaxEventsPerFrame);
  EXPECT_TRUE(std::all_of(first.events.begin(), first.events.end(), [](int c) { return c == ev::MarkerTrackerReset; }));
  const FrameResult second = sendFrame();
  // The six resets that did not fit come first; after them only the loss
  // codes of frames that did not track (the engine tracks this still scene).
  ASSERT_GE(second.events.size(), 6u);
  EXPECT_EQ(std::vector<int>(second.events.begin(), second.events.begin() + 6), std::vector<int>(6, ev::MarkerTrackerReset));
  EXPECT_TRUE(std::all_of(second.events.begin() + 6, second.events.end(), [](int c) { return c == ev::OdometryLost; }));
}

// One call for each kind of bad value: not a number, a negative focal length, a principal point at
// zero and an infinite one.
TEST_F(ExportsTest, UnusableIntrinsicsAreRefusedWithoutEvent) {
  sendFrame();
  const float nan = std::nanf("");
  KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(nan, 500, 320, 240);
  KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(500, -500, 160, 120, 1);
  KESTOR_EXPORT_FN(native_setMarkerTrackerIntrinsic)(500, 500, 0, 240);
  KESTOR_EXPORT_FN(native_setMarkerTrackerIntrinsic)(500, 500, INFINITY, 240);
  const FrameResult frame = sendFrame();
  // Only this code is counted, so whatever else the frame reports does not affect the test.
  EXPECT_EQ(std::count(frame.events.begin(), frame.events.end(), ev::IntrinsicsSet), 0);
}

TEST_F(ExportsTest, BadImageRequestsAreRefusedAndFramesGoOn) {
  // At 16384 bytes the buffer is larger than any size claimed below (64 x 64 with two channels
  // needs 8192), so a refusal has to come from the arguments and not from running past the end.
  std::vector<unsigned char> bytes(64 * 64 * 4, 128);
  KESTOR_EXPORT_FN(native_addMarker)(bytes.data(), 64, 64, 2, false, false, false);
  KESTOR_EXPORT_FN(native_addMarker)(bytes.data(), 0, 64, 3, false, false, false);
  KESTOR_EXPORT_FN(native_addMarker)(nullptr, 64, 64, 3, false, false, false);
  KESTOR_EXPORT_FN(native_addMarker)(bytes.data(), 64, 64, 3, true, false, false);  // not an encoded picture
  kestor_test::PoseRecord pose{};
  std::array<int, 64> events{};
  float prior[4] = {0, 0, 0, 1};
  // Two channels, a null buffer and a garbage encoded picture: empty images, frames still answer.
  EXPECT_FALSE(KESTOR_EXPORT_FN(native_trackFrame)(bytes.data(), 64, 32, pose.data(), events.data(), 0, 2, false,
                                                    false, true, prior));
  EXPECT_FALSE(KESTOR_EXPORT_FN(native_trackFrame)(nullptr, 480, 640, pose.data(), events.data(), 0, 3, false, false,
                                                    true, prior));
  // Here the bytes are passed as an encoded picture, 1 x 100 being the extent of the data rather
  // than an image size.
  EXPECT_FALSE(KESTOR_EXPORT_FN(native_trackFrame)(bytes.data(), 1, 100, pose.data(), events.data(), 0, 1, true,
                                                    false, true, prior));
  EXPECT_FALSE(sendFrame().tracked);
}

struct Nv21Size {
  int width, height;
};

class Yuv2RgbTest : public ::testing::TestWithParam<Nv21Size> {};

TEST_P(Yuv2RgbTest, MatchesOpenCvConversionByteForByte) {
  const auto [width, height] = GetParam();
  // NV21 holds a full-size brightness plane followed by half as many rows of interleaved colour
  // pairs: 320 x 240 needs 360 rows of 320 bytes.
  cv::Mat nv21(height + height / 2, width, CV_8UC1);
  // The fixed seed repeats the same noise on every run. The upper bound is exclusive, so bytes
  // cover 0 to 255 and include combinations that must be clamped after conversion.
  cv::RNG(3).fill(nv21, cv::RNG::UNIFORM, 0, 256);
  cv::Mat expected;
  cv::cvtColor(nv21, expected, cv::COLOR_YUV2RGB_NV21, 3);
  cv::Mat actual(height, width, CV_8UC3, cv::Scalar::all(1));
  KESTOR_EXPORT_FN(native_YUV2RGB)(width, height, nv21.data, actual.data);
  // The infinity norm is the largest difference in any single channel, so zero means that every
  // byte agrees.
  EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0);
}

// One colour pair serves a block of 2 x 2 pixels, hence even sizes only; 2 x 2 is the smallest
// image possible, with a single pair.
INSTANTIATE_TEST_SUITE_P(EvenSizes, Yuv2RgbTest,
                         ::testing::Values(Nv21Size{2, 2}, Nv21Size{320, 240}, Nv21Size{640, 480},
                                           Nv21Size{1280, 720}));

TEST(Yuv2Rgb, OddSizesLeaveTheDestinationUntouched) {
  for (const Nv21Size size : {Nv21Size{641, 480}, Nv21Size{640, 481}, Nv21Size{0, 4}, Nv21Size{-2, 4}}) {
    // The extra two columns and the absolute values keep the buffer non-empty for zero and
    // negative sizes: 0 x 4 gives 2 * 8 = 16 bytes. For the odd sizes both buffers exceed what a
    // conversion would touch, so one that ran regardless would show up as changed bytes.
    std::vector<unsigned char> source(static_cast<std::size_t>(std::abs(size.width) + 2) * (std::abs(size.height) * 2),
                                      100);
    std::vector<unsigned char> destination(source.size() * 3, 42);
    KESTOR_EXPORT_FN(native_YUV2RGB)(size.width, size.height, source.data(), destination.data());
    EXPECT_TRUE(std::all_of(destination.begin(), destination.end(), [](unsigned char b) { return b == 42; }))
        << size.width << " x " << size.height;
  }
}

// Every export before the first native_resetNativeWrapper and after
// native_onDestroy: no crash, failure values, caller buffers untouched.
TEST(ExportsWithoutTrackerObject, AnswerWithFailureValuesAndWriteNothing) {
  // Tests that ran earlier in the process may have left an object behind, so the first round
  // starts by removing it.
  KESTOR_EXPORT_FN(native_onDestroy)();
  for (int round = 0; round < 2; ++round) {
    std::vector<float> floats(64, 5.0f);
    std::vector<double> doubles(64, 5.0);
    std::vector<unsigned char> bytes(640 * 480 * 3, 9);
    int events[8] = {0};
    float prior[4] = {0, 0, 0, 1};
    // One pointer is passed for several outputs at once, which is fine because none of them may be
    // written.
    float* f = floats.data();
    double* d = doubles.data();

    // The size, channel count and buffer are all valid, so the failure can only come from the
    // absent tracker object.
    EXPECT_FALSE(KESTOR_EXPORT_FN(native_trackFrame)(bytes.data(), 480, 640, f, events, 0, 3, false, false, true,
                                                      prior));
    KESTOR_EXPORT_FN(native_resetTrackers)();
    KESTOR_EXPORT_FN(native_resetMarkerTracker)();
    KESTOR_EXPORT_FN(native_setDebug)(true);
    KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(500, 500, 320, 240);
    KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(500, 500, 160, 120, 1);
    KESTOR_EXPORT_FN(native_setMarkerTrackerIntrinsic)(500, 500, 320, 240);
    KESTOR_EXPORT_FN(native_setOdometryHeightAndWidth)(640, 480);
    KESTOR_EXPORT_FN(native_initAndResetScanner)(true, "/nonexistent/");
    KESTOR_EXPORT_FN(native_addMarker)(bytes.data(), 48, 64, 3, false, false, false);
    KESTOR_EXPORT_FN(native_addCloudMarker)("x.yaml", bytes.data(), 4, 4, 3, false, false, false);
    KESTOR_EXPORT_FN(native_addCloudMarkerYaml)("x.yaml");
    KESTOR_EXPORT_FN(native_doSlam)(false);
    KESTOR_EXPORT_FN(native_resizeOdometry)(false);
    KESTOR_EXPORT_FN(native_setMarkerPoseType)(1);
    KESTOR_EXPORT_FN(native_needResetMarkerTracker)(true);
    KESTOR_EXPORT_FN(native_setTempDir)("/tmp");
    KESTOR_EXPORT_FN(native_setBuildMeshSettings)(false, false, false, false);
    KESTOR_EXPORT_FN(native_setReconstructionSettings)(1, 2, 3, 4, 5);
    KESTOR_EXPORT_FN(native_getReconstructionSettings)(f);
    KESTOR_EXPORT_FN(native_setReconstructionVoxelSettings)(1, 2, 3);
    KESTOR_EXPORT_FN(native_getReconstructionVoxelSettings)(f);
    EXPECT_FALSE(KESTOR_EXPORT_FN(native_getMarkerTrackerPose)(f, f, f, f, f));
    EXPECT_FALSE(KESTOR_EXPORT_FN(native_MarkerInmarkerSpaceAndCamInOdoemtrySpace)(f, f, f, f, f));
    KESTOR_EXPORT_FN(native_getMarkerCenter)(f);
    KESTOR_EXPORT_FN(native_getMarkerCenterDepth)(f);
    KESTOR_EXPORT_FN(native_getMarkerCenterAndTranslationAndRotationInMarkerSpace)(d, d, d);
    KESTOR_EXPORT_FN(native_getLasKFPose)(f);
    EXPECT_EQ(KESTOR_EXPORT_FN(native_getKFSize)(), 0);
    // False here means there is no object to ask; with a fresh one the answer is true.
    EXPECT_FALSE(KESTOR_EXPORT_FN(native_isSlamEnabled)());
    EXPECT_EQ(KESTOR_EXPORT_FN(native_getPointCloudSize)(), 0);
    KESTOR_EXPORT_FN(native_getDepthMapInVectors)(f, bytes.data());
    EXPECT_EQ(KESTOR_EXPORT_FN(native_getCachedCloudSize)(), 0u);
    KESTOR_EXPORT_FN(native_getCachedPointCloud)(f, bytes.data());
    EXPECT_EQ(KESTOR_EXPORT_FN(native_getRaySize)(), 0u);
    KESTOR_EXPORT_FN(native_getRaysTriangulation)(d, d);
    KESTOR_EXPORT_FN(native_getMeshVerticesSize)(f, f, f);
    KESTOR_EXPORT_FN(native_getMeshVertices)(f, f, f);
    EXPECT_STREQ(KESTOR_EXPORT_FN(native_getErrorCatch)(), "");
    KESTOR_EXPORT_FN(native_saveCloudMarker)();
    KESTOR_EXPORT_FN(native_savePointCloudToYaml)(false, false, false);

    EXPECT_TRUE(std::all_of(floats.begin(), floats.end(), [](float v) { return v == 5.0f; }));
    EXPECT_TRUE(std::all_of(doubles.begin(), doubles.end(), [](double v) { return v == 5.0; }));
    EXPECT_EQ(events[0], 0);

    // Second round: after a tracker object existed and was destroyed.
    KESTOR_EXPORT_FN(native_resetNativeWrapper)();
    KESTOR_EXPORT_FN(native_onDestroy)();
  }
}

// The second reset replaces a live object and the second destroy finds none. The frame in between
// makes sure that the object being destroyed has already done some work.
TEST(ExportsLifecycle, ReplacingAndDestroyingTheTrackerObjectRepeatedly) {
  for (int i = 0; i < 5; ++i) {
    KESTOR_EXPORT_FN(native_resetNativeWrapper)();
    KESTOR_EXPORT_FN(native_resetNativeWrapper)();
    EXPECT_FALSE(sendFrame().tracked);
    KESTOR_EXPORT_FN(native_onDestroy)();
    KESTOR_EXPORT_FN(native_onDestroy)();
  }
}

// One thread queues commands, one sends frames, one asks direct queries,
// for a few seconds. Run under the sanitizer builds to find races.
TEST(ExportsStress, CommandsFramesAndQueriesFromSeveralThreads) {
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  std::atomic<bool> stop{false};
  // Serves two purposes: it paces the command thread and proves at the end that frames were sent.
  std::atomic<int> framesSent{0};
  std::thread frames([&] {
    cv::Mat frame = kestor_test::texturedFrame(240, 320, 3);
    // At least one frame, however late a loaded machine starts the thread.
    do {
      sendFrame(frame);
      ++framesSent;
    } while (!stop);
  });
  // One command per frame at most: commands that pile up faster than frames
  // run them would all run (each an engine rebuild) after the stop.
  std::thread commands([&] {
    int i = 0;
    while (!stop) {
      // Read before the command is issued, so a frame that finishes while the command is being
      // queued already ends the wait below.
      const int framesBefore = framesSent;
      switch (i++ % 6) {
        case 0: KESTOR_EXPORT_FN(native_resetMarkerTracker)(); break;
        case 1: KESTOR_EXPORT_FN(native_setOdometryIntrinsic)(260, 260, 160, 120, 1); break;
        case 2: KESTOR_EXPORT_FN(native_setDebug)(true); break;
        case 3: KESTOR_EXPORT_FN(native_resetTrackers)(); break;
        case 4: KESTOR_EXPORT_FN(native_initAndResetScanner)(i % 2 == 0, ""); break;
        default: KESTOR_EXPORT_FN(native_resetIntrinsicMatrix)(520, 520, 320, 240); break;
      }
      while (!stop && framesSent == framesBefore) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread queries([&] {
    float counts[3];
    while (!stop) {
      KESTOR_EXPORT_FN(native_getKFSize)();
      KESTOR_EXPORT_FN(native_getMeshVerticesSize)(&counts[0], &counts[1], &counts[2]);
      KESTOR_EXPORT_FN(native_getRaySize)();
      // SLAM is on by default, so this repeats the present state while still competing with the
      // other two threads.
      KESTOR_EXPORT_FN(native_doSlam)(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  // All three threads must be joined before the object is destroyed, and before the locals they
  // capture by reference go out of scope.
  frames.join();
  commands.join();
  queries.join();
  KESTOR_EXPORT_FN(native_onDestroy)();
  EXPECT_GT(framesSent.load(), 0);
}

}  // namespace

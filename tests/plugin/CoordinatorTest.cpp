// The coordinator's configuration rules, driven directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <functional>

#include "support/ConsoleCapture.h"
#include "TestFrames.h"
#include "plugin/VelTracker.h"
#include "kestor/NativePlugin.h"
#include "slam/util/EngineThreadStart.h"
#include "slam/Settings.h"

namespace {

using ormo::slam::VelTracker;
namespace ev = kestor::event;

// Event codes fill the zeroed array from the front, and the first 0 ends the list. Copying also
// empties the tracker's queue: tests drain once after construction to drop the marker reset, so
// that a later drain shows just what their own calls raised.
std::vector<int> drainEvents(VelTracker& tracker) {
  std::array<int, kestor::kMaxEventsPerFrame> out{};
  tracker.copyEvents(out.data());
  std::vector<int> codes;
  for (int c : out) {
    if (c == 0) break;
    codes.push_back(c);
  }
  return codes;
}

cv::Mat matrix(double fx, double fy, double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
}

// The infinity norm is the largest difference of a single element, so one wrong entry fails the
// check however well the others agree.
void expectMatrixEq(const cv::Mat& actual, const cv::Mat& expected) {
  EXPECT_LT(cv::norm(actual, expected, cv::NORM_INF), 1e-9) << actual << "\nexpected\n" << expected;
}

TEST(Coordinator, ConstructionBuildsA320By240EngineAndRaisesTheMarkerReset) {
  VelTracker tracker;
  EXPECT_EQ(tracker.getSlam()->getWidth(), 320);
  EXPECT_EQ(tracker.getSlam()->getHeight(), 240);
  EXPECT_EQ(drainEvents(tracker), std::vector<int>{ev::MarkerTrackerReset});
}

// The principal point (160, 120) is taken as the middle of the image, which gives 320 x 240.
// Against frames 640 wide that is a ratio of 640 / 320 = 2, and the depth scale takes the same
// value. The camera matrix itself is kept as given.
TEST(Coordinator, OdometryIntrinsicsSetSizeRatioAndDepthScale) {
  VelTracker tracker;
  drainEvents(tracker);
  kestor_test::ConsoleCapture capture;
  tracker.setOdometryIntrinsic(500, 500, 160, 120, 0);
  const std::string printed = capture.text();
  EXPECT_NE(printed.find("scaleTracking: 1\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("c1: 10, c2: 7, cx: 160, cy: 120\n"), std::string::npos) << printed;
  EXPECT_EQ(tracker.getOdometryWidth(), 320);
  EXPECT_EQ(tracker.getOdometryHeight(), 240);
  EXPECT_EQ(tracker.getResizeRatio(), 2);
  EXPECT_DOUBLE_EQ(tracker.getDepthScale(), 2.0);
  expectMatrixEq(tracker.getOdometryCameraMatrix(), matrix(500, 500, 160, 120));
  EXPECT_EQ(drainEvents(tracker), std::vector<int>{ev::IntrinsicsSet});
}

// The camera is given for the full frame. Odometry gets half of it (520 to 260, 319.5 to 159.75),
// the scaled matrix half of that again (130 and 79.875), while the marker tracker keeps the full
// values.
TEST(Coordinator, OneCameraForBothTrackersHalvesTheOdometryCamera) {
  VelTracker tracker;
  tracker.setIntrinsic(520, 520, 319.5f, 239.5f);
  // The principal point snaps the odometry image to 320 x 240.
  EXPECT_EQ(tracker.getSlam()->getWidth(), 320);
  EXPECT_EQ(tracker.getSlam()->getHeight(), 240);
  EXPECT_EQ(tracker.getOdometryWidth(), 320);
  EXPECT_EQ(tracker.getOdometryHeight(), 240);
  expectMatrixEq(tracker.getOdometryCameraMatrix(), matrix(260, 260, 159.75, 119.75));
  expectMatrixEq(tracker.getScaledCameraMatrix(), matrix(130, 130, 79.875, 59.875));
  EXPECT_FLOAT_EQ(tracker.getSlam()->getFx(), 260);
  EXPECT_FLOAT_EQ(tracker.getSlam()->getCx(), 159.75f);
  expectMatrixEq(tracker.getMatCameraMatrixMarker(), matrix(520, 520, 319.5, 239.5));
}

TEST(Coordinator, MarkerIntrinsicsSetTheExpectedFrameSize) {
  VelTracker tracker;
  drainEvents(tracker);
  tracker.setMarkerTrackerIntrinsic(500, 500, 320, 240);
  EXPECT_EQ(drainEvents(tracker), std::vector<int>{ev::IntrinsicsSet});
  // The frame size (640 x 480) drives the next odometry rebuild: half of it with resizing on.
  tracker.resetKestor();
  EXPECT_EQ(tracker.getOdometryWidth(), 320);
  EXPECT_EQ(tracker.getOdometryHeight(), 240);
}

// The size is read after resetKestor, because the rebuild is what applies the changed resize
// setting here.
TEST(Coordinator, WithoutResizingTheOdometryRunsAt640By480) {
  VelTracker tracker;
  tracker.setResizeOdometry(false);
  tracker.resetKestor();
  EXPECT_EQ(tracker.getSlam()->getWidth(), 640);
  EXPECT_EQ(tracker.getSlam()->getHeight(), 480);
}

TEST(Coordinator, RebuildsKeepTheHostsIntrinsicsSizeAndScannerSettings) {
  VelTracker tracker;
  // fx and fy differ on purpose of the check: a rebuild that swapped them or fell back to defaults
  // would show.
  tracker.setOdometryIntrinsic(400, 410, 160, 120, 1);
  tracker.setScannerMode(true);
  tracker.setScannerPath("/tmp/scan/");
  struct Rebuild {
    const char* name;
    std::function<void()> run;
  };
  const Rebuild rebuilds[] = {
      {"resetKestor", [&] { tracker.resetKestor(); }},
      {"resetTrackers", [&] { tracker.resetTrackers(); }},
      {"enableSlam", [&] { tracker.enableSlam(true); }},
      {"resetOdometrySystem", [&] { tracker.resetOdometrySystem(); }},
  };
  // The rebuilds run one after another on the same tracker, so the settings have to survive the
  // whole chain, not just one rebuild from a freshly configured state.
  for (const Rebuild& rebuild : rebuilds) {
    rebuild.run();
    // The engine is fetched again after each rebuild, since a reference taken earlier could belong
    // to an engine that has been replaced.
    velan::LiveSLAMWrapper& slam = *tracker.getSlam();
    EXPECT_FLOAT_EQ(slam.getFx(), 400) << rebuild.name;
    EXPECT_FLOAT_EQ(slam.getFy(), 410) << rebuild.name;
    EXPECT_FLOAT_EQ(slam.getCx(), 160) << rebuild.name;
    EXPECT_EQ(slam.getWidth(), 320) << rebuild.name;
    EXPECT_EQ(slam.getHeight(), 240) << rebuild.name;
    EXPECT_TRUE(slam.isScannerModeOn()) << rebuild.name;
    EXPECT_EQ(slam.getScannerFolder(), "/tmp/scan/") << rebuild.name;
    EXPECT_FALSE(slam.isInitialized) << rebuild.name;
  }
}

// A rebuild whose engine cannot start one of its threads fails with one
// line and keeps the engine that was there, whichever thread failed.
TEST(Coordinator, ARebuildThatCannotStartAThreadKeepsThePreviousEngine) {
  VelTracker tracker;
  // With 0 no start fails. This first rebuild counts how many thread starts an engine needs, and
  // the loop below then fails the first, the second and so on up to that number.
  velan::thread_start::failStart(0);
  tracker.resetKestor();
  const int starts = velan::thread_start::startsAdmitted();
  ASSERT_GT(starts, 0);
  for (int k = 1; k <= starts; ++k) {
    SCOPED_TRACE("start " + std::to_string(k) + " of " + std::to_string(starts) + " fails");
    const velan::LiveSLAMWrapper* previous = tracker.getSlam();
    velan::thread_start::failStart(k);
    kestor_test::ConsoleCapture capture;
    tracker.resetKestor();
    const std::string printed = capture.text();
    // Failing is switched off before the checks, so it does not carry over into the rebuild after
    // the loop.
    velan::thread_start::failStart(0);
    // The same address means that the old engine was neither replaced nor dropped.
    EXPECT_EQ(tracker.getSlam(), previous);
    EXPECT_NE(printed.find("the previous engine stays"), std::string::npos) << printed;
    // The inner search finds the first "failed" and the outer one starts a character later, so a
    // second message would be found.
    EXPECT_EQ(printed.find("failed", printed.find("failed") + 1), std::string::npos) << "one line:\n" << printed;
  }
  tracker.resetKestor();
  EXPECT_EQ(velan::thread_start::startsAdmitted(), starts) << "the engine rebuilds once threads can start";
}

// A centre at 400 suggests a width of 800, and 640 / 800 = 0.8 would enlarge the frame. The ratio
// stays at 1, and the depth scale with it.
TEST(Coordinator, ARatioBelowOneIsNeverUsed) {
  VelTracker tracker;
  // Principal point far right of the 640-wide frame's centre.
  tracker.setOdometryIntrinsic(500, 500, 400, 240, 1);
  EXPECT_EQ(tracker.getResizeRatio(), 1);
  EXPECT_DOUBLE_EQ(tracker.getDepthScale(), 1.0);
}

TEST(Coordinator, UnusableIntrinsicsChangeNothing) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    float fx, fy, cx, cy;
  };
  const Case cases[] = {{"nan fx", nan, 500, 320, 240}, {"negative fy", 500, -1, 320, 240},
                        {"zero cx", 500, 500, 0, 240},  {"infinite cy", 500, 500, 320, INFINITY}};
  for (const Case& c : cases) {
    // Each case gets a new tracker, so the ratio of 1 and the default fx below are the untouched
    // starting values. All three setters receive the bad value, and none may raise an event.
    VelTracker tracker;
    drainEvents(tracker);
    tracker.setIntrinsic(c.fx, c.fy, c.cx, c.cy);
    tracker.setOdometryIntrinsic(c.fx, c.fy, c.cx, c.cy, 1);
    tracker.setMarkerTrackerIntrinsic(c.fx, c.fy, c.cx, c.cy);
    EXPECT_TRUE(drainEvents(tracker).empty()) << c.name;
    EXPECT_EQ(tracker.getResizeRatio(), 1) << c.name;
    EXPECT_FLOAT_EQ(tracker.getSlam()->getFx(), velan::LiveSLAMWrapper::kDefaultFx) << c.name;
  }
}

TEST(Coordinator, SmallFrameWithReductionSkipsTheEngine) {
  VelTracker tracker;
  tracker.setOdometryIntrinsic(500, 500, 160, 120, 1);  // ratio 2 for 640-wide frames
  drainEvents(tracker);
  // The arguments are rows, then columns: the frame is 320 wide and 240 high. Reduced by 2 it
  // would be 160 x 120, too small for the 320 x 240 engine.
  cv::Mat small = kestor_test::texturedFrame(240, 320, 3);
  float pose[kestor::kPoseRecordFloats] = {0};
  int events[64] = {0};
  const float prior[4] = {0, 0, 0, 1};
  const int framesBefore = tracker.getSlam()->getFrameCounter();
  EXPECT_FALSE(tracker.trackMarker(small, pose, events, 0, prior));
  EXPECT_EQ(tracker.getSlam()->getFrameCounter(), framesBefore);  // the facade saw nothing
  // The skipped frame is still reported to the caller, as lost odometry in the first event slot.
  EXPECT_EQ(events[0], ev::OdometryLost);
}

}  // namespace

namespace {

namespace ev = kestor::event;

// The search returns false and leaves a single event, so an empty image is not also reported as a
// marker result.
TEST(CoordinatorMarkerSearch, AnEmptyFrameRaisesNoInputOnly) {
  ormo::slam::VelTracker tracker;
  drainEvents(tracker);
  EXPECT_FALSE(tracker.markerTrackerThread(cv::Mat(), Sophus::Sim3Group<float>()));
  EXPECT_EQ(drainEvents(tracker), std::vector<int>{ev::NoInput});
}

TEST(CoordinatorMarkers, LargeMarkersAreRescaledAndAFailedLoadIsNotCounted) {
  ormo::slam::VelTracker tracker;
  drainEvents(tracker);
  kestor_test::ConsoleCapture capture;
  // A flat picture has no features: rescaled, then refused.
  tracker.addMarker(cv::Mat(600, 1000, CV_8UC3, cv::Scalar::all(90)));
  const std::string printed = capture.text();
  EXPECT_NE(printed.find("Marker too large: 1000 x 600\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Marker rescaled: 833 x 500\n"), std::string::npos) << printed;
  // Rescaling alone does not count as adding: the flag stays false and no event is raised when the
  // features are missing.
  EXPECT_FALSE(tracker.isMarkerAdded());
  EXPECT_TRUE(drainEvents(tracker).empty()) << "no event 10 for a marker that was not added";
}

}  // namespace

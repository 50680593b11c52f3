// The debug display: windows on a virtual X server when one can be started
// (skipped otherwise), and a run without any display that goes on with one
// console line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "slam/EngineTestSupport.h"
#include "slam/tracking/SE3TrackerTestSupport.h"
#include "slam/output/DebugDisplay.h"
#include "slam/Settings.h"
#include "slam/SlamSystem.h"
#include "slam/tracking/Sim3Tracker.h"
#include "slam/tracking/TrackingReference.h"

namespace velan {
namespace {

// A virtual X server for the life of the fixture; running() is false when
// none could be started.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    // The server picks a free display itself (-displayfd) and writes its
    // number to the pipe once it accepts connections: parallel test programs
    // and stale sockets of earlier servers never collide.
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(ready[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    if (pid_ < 0) {
      close(ready[0]);
      return;
    }
    std::string number;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    running_ = waitpid(pid_, nullptr, WNOHANG) == 0;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return running_; }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
  std::string name_;
};

// One server for the test program: HighGUI keeps its connection to the
// first display it opened.
VirtualDisplay& virtualDisplay() {
  static VirtualDisplay display;
  return display;
}

// Waits until the display thread has shown count images in all; only a hang
// exceeds the bound (five minutes).
// The display is one per process, and a process that once showed an image
// without a display keeps its debug windows off. A test program run as one
// process (not test by test, as CTest runs it) may have done so in an earlier
// test; the window tests need a display that has not been turned off.
bool displayTurnedOffEarlier() { return Util::displayUnavailable(); }

bool waitForShown(long count) {
  for (int i = 0; i < 30000 && Util::shownImageCount() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Util::shownImageCount() >= count;
}

TEST(DebugDisplayTest, WindowsAreCreatedOnceAndUpdatedOnAVirtualDisplay) {
  VirtualDisplay& display = virtualDisplay();
  if (!display.running()) GTEST_SKIP() << "no virtual X server (install xvfb)";
  if (displayTurnedOffEarlier()) GTEST_SKIP() << "an earlier test of this process turned the display off; run on its own";
  setenv("DISPLAY", display.name().c_str(), 1);

  EXPECT_FALSE(Util::displayThreadRunning()) << "nothing runs before the first image";
  const long before = Util::shownImageCount();
  cv::Mat image(60, 80, CV_8UC3, cv::Scalar(10, 200, 30));
  for (int i = 0; i < 10; ++i) {
    Util::displayImage("first window", image);
    Util::displayImage("second window", image);
    image.setTo(cv::Scalar(i * 20, 0, 0));  // the queued copies are deep
  }
  Util::displayImage("auto-sized window", image, true);
  EXPECT_TRUE(Util::displayThreadRunning());
  ASSERT_TRUE(waitForShown(before + 21)) << "shown " << Util::shownImageCount() - before;
  EXPECT_EQ(Util::openWindowCount(), 2) << "each fixed-size window once; the auto-sized one is HighGUI's";
  EXPECT_FALSE(Util::displayUnavailable());
  EXPECT_EQ(Util::waitKey(1), -1) << "no key pressed";

  // A Sim(3) alignment with its iteration plots on shows its images too.
  const se3_testing::RenderedPair& pair = se3_testing::defaultScenePair320();
  const std::unique_ptr<Frame> keyframe = pair.keyframe(1);
  const std::unique_ptr<Frame> second = pair.keyframeAt(se3_testing::motionOf({0.02, 0, 0}, {0, 1, 0}), 1.1, 2);
  TrackingReference reference;
  reference.importFrame(keyframe.get());
  Sim3Tracker tracker(320, 240, pair.K());
  plotSim3TrackingIterationInfo = true;
  tracker.trackFrameSim3(&reference, second.get(), Sophus::Sim3Group<double>(), 4, 3);
  plotSim3TrackingIterationInfo = false;
  reference.invalidate();
  EXPECT_FALSE(tracker.hasDiverged);
  ASSERT_TRUE(waitForShown(before + 25));
  // The display thread opens the titled windows as it comes to their images,
  // which a loaded machine delays; only a hang exceeds the bound.
  for (int i = 0; i < 30000 && Util::openWindowCount() < 2 + 7; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(Util::openWindowCount(), 2 + 7) << "the tracker's seven titled images";

  unsetenv("DISPLAY");
}

TEST(DebugDisplayTest, AnEngineWithItsPlotSwitchesOnShowsItsImagesAndTracks) {
  VirtualDisplay& display = virtualDisplay();
  if (!display.running()) GTEST_SKIP() << "no virtual X server (install xvfb)";
  if (displayTurnedOffEarlier()) GTEST_SKIP() << "an earlier test of this process turned the display off; run on its own";
  setenv("DISPLAY", display.name().c_str(), 1);
  engine_test::EngineSettingsGuard guard;
  const kestor_test::RenderedSequence sequence =
      kestor_test::renderSequence(kestor_test::sidewaysSweep(40), 320, 240, scene::PixelFormat::Grey);
  const long before = Util::shownImageCount();
  plotTracking = true;
  plotStereoImages = true;
  {
    SlamSystem engine(320, 240, engine_test::cameraMatrixOf(sequence.camera), true, 0, false);
    const engine_test::EngineRun run = engine_test::runEngine(engine, sequence, engine_test::Start::TrueDepth, true);
    EXPECT_EQ(run.frames.size(), sequence.frames.size()) << "every frame tracked";
    EXPECT_TRUE(waitForShown(before + 40));
    EXPECT_GE(Util::openWindowCount(), 3) << "tracking residual and the two stereo images";
  }
  plotTracking = false;
  plotStereoImages = false;
  EXPECT_TRUE(Util::displayThreadRunning()) << "the display outlives the engine";
  unsetenv("DISPLAY");
}

TEST(DebugDisplayTest, ClosingJoinsTheThreadForGood) {
  VirtualDisplay& display = virtualDisplay();
  if (!display.running()) GTEST_SKIP() << "no virtual X server (install xvfb)";
  if (displayTurnedOffEarlier()) GTEST_SKIP() << "an earlier test of this process turned the display off; run on its own";
  setenv("DISPLAY", display.name().c_str(), 1);
  Util::displayImage("last window", cv::Mat(20, 20, CV_8UC1, cv::Scalar(1)));
  Util::closeAllWindows();
  EXPECT_FALSE(Util::displayThreadRunning());
  EXPECT_EQ(Util::openWindowCount(), 0);
  Util::displayImage("after closing", cv::Mat(20, 20, CV_8UC1, cv::Scalar(1)));
  EXPECT_FALSE(Util::displayThreadRunning()) << "not started again";
  EXPECT_EQ(Util::waitKey(1), -1);
  unsetenv("DISPLAY");
}

// Runs in a child process, whose display state starts fresh: no display at
// all, then a display name that no server answers.
void showWithoutDisplay(const char* displayName) {
  std::fflush(stdout);
  const std::string path = "/tmp/kestor-display-test-" + std::to_string(getpid()) + ".txt";
  if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(10);
  unsetenv("WAYLAND_DISPLAY");
  if (displayName != nullptr)
    setenv("DISPLAY", displayName, 1);
  else
    unsetenv("DISPLAY");
  const cv::Mat image(40, 40, CV_8UC1, cv::Scalar(7));
  for (int i = 0; i < 5; ++i) Util::displayImage("window", image);
  for (int i = 0; i < 30000 && !Util::displayUnavailable(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Util::displayImage("window", image);
  const bool unavailable = Util::displayUnavailable();
  const int key = Util::waitKey(1);
  Util::closeAllWindows();
  std::fflush(stdout);
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line))
    if (line.find("Debug display") != std::string::npos) ++lines;
  std::remove(path.c_str());
  std::_Exit(unavailable && key == -1 && lines == 1 ? 0 : 20 + lines);
}

TEST(DebugDisplayDeathTest, WithoutADisplayTheRunGoesOnWithOneConsoleLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(showWithoutDisplay(nullptr), ::testing::ExitedWithCode(0), "");
}

TEST(DebugDisplayDeathTest, AnUnreachableDisplayTurnsTheDisplayOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(showWithoutDisplay(":4321"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velan

// The engine's threads: which start, that tear-down joins them after waking
// them, the waits for a running mesh build, what an exception in a thread
// leaves, and finalize.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "slam/EngineTestSupport.h"
#include "support/ConsoleCapture.h"
#include "slam/scanner/VelScanner.h"
#include "support/RenderedSequence.h"

namespace {

using engine_test::threadCount;

Eigen::Matrix3f smallCamera() {
  Eigen::Matrix3f K;
  K << 128, 0, 80, 0, 128, 60, 0, 0, 1;
  return K;
}

std::unique_ptr<velan::SlamSystem> smallEngine(bool slam) {
  return std::make_unique<velan::SlamSystem>(160, 120, smallCamera(), slam, 1, false);
}

int countOf(const std::string& text, const std::string& line) {
  int count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

TEST(SlamSystemThreads, SlamAddsTheConstraintSearchAndOptimisationThreads) {
  struct Case {
    bool slam;
    int engineThreads;  // mapping (+ constraint search and optimisation) + 4 depth-map workers
  };
  // A first engine lets helper threads that start once per process (a
  // sanitizer's background thread) exist before anything is counted.
  smallEngine(true).reset();
  for (const Case& c : {Case{false, 1 + 4}, Case{true, 3 + 4}}) {
    const int before = threadCount();
    auto engine = smallEngine(c.slam);
    EXPECT_EQ(threadCount() - before, c.engineThreads) << "SLAM " << c.slam;
    engine.reset();
    EXPECT_EQ(threadCount(), before) << "SLAM " << c.slam << ": every thread is joined";
  }
}

TEST(SlamSystemThreads, AnEngineTooSmallForItsPyramidIsRefusedBeforeAnyThreadStarts) {
  const int before = threadCount();
  for (const cv::Size size : {cv::Size(0, 480), cv::Size(640, 0), cv::Size(8, 480), cv::Size(-16, -16)}) {
    EXPECT_THROW(velan::SlamSystem(size.width, size.height, smallCamera(), true, 1, false), std::invalid_argument)
        << size;
    EXPECT_EQ(threadCount(), before) << size;
  }
  EXPECT_NO_THROW(velan::SlamSystem(16, 16, smallCamera(), false, 1, false));
}

// Engines torn down while every thread sits in its timed wait (200 ms,
// 500 ms, 2 s) end, and leave no thread behind. How fast the woken waits
// end is a figure of time, measured by the frame-road benchmark's engine
// rebuild (BM_EngineRebuild), not here.
TEST(SlamSystemThreads, TearDownWhileThreadsSleepEnds) {
  // Counted after a first engine: ThreadSanitizer starts a thread of its own
  // with the process's first thread.
  smallEngine(true).reset();
  const int before = threadCount();
  for (bool slam : {false, true}) {
    for (int i = 0; i < 5; ++i) {
      auto engine = smallEngine(slam);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      engine.reset();
      EXPECT_EQ(threadCount(), before) << "SLAM " << slam << ", engine " << i;
    }
  }
}

TEST(SlamSystemThreads, TearDownWaitsForARunningMeshBuildAndSaysSoOnce) {
  auto engine = smallEngine(false);
  velan::scanner::VelScanner& scanner = *engine->getScanner();
  ASSERT_TRUE(scanner.tryHoldBuildLock()) << "a build holds the lock";

  kestor_test::ConsoleCapture capture;
  std::future<void> destroyed = std::async(std::launch::async, [&] { engine.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout)
      << "still waiting for the build";
  scanner.releaseBuildLock();  // the build ends on another thread than the one that locked
  destroyed.get();
  EXPECT_EQ(countOf(capture.text(), "wait til reconstruction ready\n"), 1);
}

TEST(SlamSystemThreads, AScannerResetWaitsForARunningMeshBuild) {
  auto engine = smallEngine(false);
  engine->setScannerPath("/tmp/kestor-scan/");
  velan::scanner::VelScanner* oldScanner = engine->getScanner();
  ASSERT_TRUE(oldScanner->tryHoldBuildLock());

  kestor_test::ConsoleCapture capture;
  std::future<void> reset = std::async(std::launch::async, [&] { engine->resetScanner(); });
  EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  oldScanner->releaseBuildLock();
  reset.get();
  EXPECT_EQ(countOf(capture.text(), "wait til reconstruction ready to resetScanner\n"), 1);
  EXPECT_NE(engine->getScanner(), oldScanner) << "a new scanner";
  EXPECT_EQ(engine->getScanner()->getScannerPath(), "/tmp/kestor-scan/");
}

// A short sweep for engines that must track a few frames.
const kestor_test::RenderedSequence& shortSweep() {
  static const kestor_test::RenderedSequence sequence =
      kestor_test::renderSequence(kestor_test::sidewaysSweep(8), 160, 120, scene::PixelFormat::Grey);
  return sequence;
}

// Waits (up to a bound no healthy run comes near) until the engine reports a failed thread.
bool failsWithin(velan::SlamSystem& engine, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!engine.hasThreadFailed() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return engine.hasThreadFailed();
}

TEST(SlamSystemThreads, AnExceptionInAThreadLosesTrackingInsteadOfEndingTheProcess) {
  using Thread = velan::SlamSystem::EngineThread;
  struct Case {
    const char* name;
    Thread thread;
    std::function<void()> fault;
    const char* line;
  };
  const Case cases[] = {
      {"mapping, cv::Exception", Thread::Mapping, [] { CV_Error(cv::Error::StsNoMem, "injected"); },
       "SlamSystem: mapping thread stopped: "},
      {"mapping, std::bad_alloc", Thread::Mapping, [] { throw std::bad_alloc(); },
       "SlamSystem: mapping thread stopped: std::bad_alloc; tracking is lost\n"},
      {"constraint search, cv::Exception", Thread::ConstraintSearch,
       [] { CV_Error(cv::Error::StsNoMem, "injected"); }, "SlamSystem: constraint-search thread stopped: "},
      {"optimisation, std::bad_alloc", Thread::Optimization, [] { throw std::bad_alloc(); },
       "SlamSystem: optimisation thread stopped: std::bad_alloc; tracking is lost\n"},
      {"optimisation, not an exception class", Thread::Optimization, [] { throw 7; },
       "SlamSystem: optimisation thread stopped: unknown exception; tracking is lost\n"},
  };
  const kestor_test::RenderedSequence& sequence = shortSweep();
  const Eigen::Matrix3f K = engine_test::cameraMatrixOf(sequence.camera);
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velan::SlamSystem engine(160, 120, K, true, 1, false);
    engine.randomInit(sequence.frames[0].data, sequence.frames[0].data, 0.0, 1, 1, noPrior);
    for (unsigned i = 1; i < 4; ++i)
      ASSERT_TRUE(engine.trackFrame(sequence.frames[i].data, sequence.frames[i].data, i + 1, true, 0.1 * i, 1,
                                    noPrior));

    kestor_test::ConsoleCapture capture;
    engine.injectThreadFault(c.thread, c.fault);
    ASSERT_TRUE(failsWithin(engine, std::chrono::seconds(300)));
    EXPECT_FALSE(engine.isTrackingGood());
    // Every later frame is lost, blocking or not, and nothing waits for the stopped thread.
    for (unsigned i = 4; i < 7; ++i)
      EXPECT_FALSE(
          engine.trackFrame(sequence.frames[i].data, sequence.frames[i].data, i + 1, i % 2 == 0, 0.1 * i, 1, noPrior))
          << "frame " << i;
    engine.finalize();
    const std::string text = capture.text();
    EXPECT_EQ(countOf(text, c.line), 1) << text;
    EXPECT_EQ(countOf(text, "stopped: "), 1) << "one line, from the failed thread only";
  }
}

TEST(SlamSystemThreads, FinalizeReturnsOnceEveryStepIsDone) {
  const kestor_test::RenderedSequence& sequence = shortSweep();
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  for (bool slam : {false, true}) {
    velan::SlamSystem engine(160, 120, engine_test::cameraMatrixOf(sequence.camera), slam, 1, false);
    engine.randomInit(sequence.frames[0].data, sequence.frames[0].data, 0.0, 1, 1, noPrior);
    for (unsigned i = 1; i < sequence.frames.size(); ++i)
      ASSERT_TRUE(engine.trackFrame(sequence.frames[i].data, sequence.frames[i].data, i + 1, false, 0.1 * i, 1,
                                    noPrior));
    kestor_test::ConsoleCapture capture;
    engine.finalize();
    EXPECT_EQ(capture.text(),
              "Finalizing Graph... finding final constraints!!\nFinalizing Graph... optimizing!!\n"
              "Finalizing Graph... publishing!!\nDone Finalizing Graph.!!\n")
        << "SLAM " << slam;
    EXPECT_FALSE(velan::doFullReConstraintTrack) << "the constraint search took the request";
    EXPECT_TRUE(engine.isTrackingGood());
  }
}

}  // namespace

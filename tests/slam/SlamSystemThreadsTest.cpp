// The engine's threads: which start, that tear-down joins them after waking
// them, and the waits for a running mesh build.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "EngineTestSupport.h"
#include "plugin/StdoutCapture.h"
#include "slam/scanner/VelScanner.h"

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

TEST(SlamSystemThreads, TearDownWakesSleepingThreadsAtOnce) {
  for (bool slam : {false, true}) {
    auto engine = smallEngine(slam);
    // Let every thread reach its timed wait (200 ms, 500 ms, 2 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    engine.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Well below the longest wait: no thread sat out its timeout.
    EXPECT_LT(seconds, 1.0) << "SLAM " << slam;
  }
}

TEST(SlamSystemThreads, TearDownWaitsForARunningMeshBuildAndSaysSoOnce) {
  auto engine = smallEngine(false);
  velan::BinarySemaphore& buildLock = engine->getScanner()->reconstructionMutex;
  ASSERT_TRUE(buildLock.try_lock()) << "a build holds the lock";

  kestor_test::StdoutCapture capture;
  std::future<void> destroyed = std::async(std::launch::async, [&] { engine.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout)
      << "still waiting for the build";
  buildLock.unlock();  // the build ends on another thread than the one that locked
  destroyed.get();
  EXPECT_EQ(countOf(capture.text(), "wait til reconstruction ready\n"), 1);
}

TEST(SlamSystemThreads, AScannerResetWaitsForARunningMeshBuild) {
  auto engine = smallEngine(false);
  engine->setScannerPath("/tmp/kestor-scan/");
  velan::scanner::VelScanner* oldScanner = engine->getScanner();
  ASSERT_TRUE(oldScanner->reconstructionMutex.try_lock());

  kestor_test::StdoutCapture capture;
  std::future<void> reset = std::async(std::launch::async, [&] { engine->resetScanner(); });
  EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  oldScanner->reconstructionMutex.unlock();
  reset.get();
  EXPECT_EQ(countOf(capture.text(), "wait til reconstruction ready to resetScanner\n"), 1);
  EXPECT_NE(engine->getScanner(), oldScanner) << "a new scanner";
  EXPECT_EQ(engine->getScanner()->getScannerPath(), "/tmp/kestor-scan/");
}

}  // namespace

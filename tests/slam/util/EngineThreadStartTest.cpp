// A thread the engine cannot start (a thread or memory limit) fails the
// construction that asked for it, after every thread started before it has
// been stopped and joined: no hang on a destroyed signal, no joinable thread
// destroyed. The seam makes the test thread's k-th start fail.
#include <gtest/gtest.h>

#include <memory>
#include <system_error>

#include "slam/util/EngineThreadStart.h"
#include "slam/util/IndexThreadReduce.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/tracking/Relocalizer.h"
#include "slam/SlamSystem.h"

namespace velan {
namespace {

Eigen::Matrix3f smallCamera() {
  Eigen::Matrix3f K;
  K << 128, 0, 80, 0, 128, 60, 0, 0, 1;
  return K;
}

// Lets every start through again when a test ends, whatever it asked.
class EngineThreadStart : public ::testing::Test {
 protected:
  void TearDown() override { thread_start::failStart(0); }
};

// Builds a thing that starts threads, once to count its starts and then with
// each of them failing in turn.
template <typename Build>
void failEachStartOf(const char* what, Build build) {
  thread_start::failStart(0);
  build();
  const int starts = thread_start::startsAdmitted();
  ASSERT_GT(starts, 0) << what;
  for (int k = 1; k <= starts; ++k) {
    SCOPED_TRACE(std::string(what) + ": start " + std::to_string(k) + " of " + std::to_string(starts) + " fails");
    thread_start::failStart(k);
    EXPECT_THROW(build(), std::system_error);
    // A started thread left joinable would end the process (std::terminate),
    // one left waiting on the failed object's members would hang it or, under
    // the sanitizers, be reported.
    EXPECT_EQ(thread_start::startsAdmitted(), k - 1) << "nothing is started after the failure";
  }
  thread_start::failStart(0);
  build();
  EXPECT_EQ(thread_start::startsAdmitted(), starts) << what << " builds again once threads can start";
}

TEST_F(EngineThreadStart, ADepthMapWorkerPoolThatCannotStartAWorkerJoinsTheOthers) {
  failEachStartOf("worker pool", [] { IndexThreadReduce pool; });
}

TEST_F(EngineThreadStart, ARelocaliserSearchThatCannotStartAWorkerStopsAndJoinsTheOthers) {
  KeyFrameGraph graph;
  Relocalizer relocalizer(160, 120, smallCamera());
  failEachStartOf("relocaliser", [&] {
    try {
      relocalizer.start(graph);
    } catch (...) {
      EXPECT_FALSE(relocalizer.isRunning()) << "no search runs with part of its workers";
      throw;
    }
    relocalizer.stop();
  });
}

TEST_F(EngineThreadStart, AnEngineThatCannotStartAThreadJoinsEveryThreadItStarted) {
  for (const bool slam : {false, true}) {
    failEachStartOf(slam ? "engine with SLAM" : "engine without SLAM",
                    [&] { SlamSystem engine(160, 120, smallCamera(), slam, 1, false); });
  }
}

}  // namespace
}  // namespace velan

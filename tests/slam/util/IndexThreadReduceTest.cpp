// The depth map's pool of row workers: how ranges are cut and handed out,
// single-threaded runs, counter merging and failures inside a job.
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "slam/util/IndexThreadReduce.h"
#include "slam/Settings.h"

namespace velan {
namespace {

// Restores the threading switch and clears the shared counters around a test.
class IndexThreadReduceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedMultiThreading = multiThreading;
    // The counters are global and jobs add to them, so each test starts from a fresh record.
    runningStats = RunningStats();
  }
  // Runs after a failed ASSERT too, so the switch does not stay changed for later tests.
  void TearDown() override {
    multiThreading = savedMultiThreading;
    runningStats = RunningStats();
  }
  bool savedMultiThreading = true;
};

using Chunk = std::pair<int, int>;

// Runs reduce and returns the chunks the job saw, sorted, and the threads it ran on.
std::vector<Chunk> chunksOf(IndexThreadReduce& pool, int first, int end, int chunk,
                            std::vector<std::thread::id>* threads = nullptr) {
  // The job may run on several workers at once; this lock guards both seen and the caller's
  // threads vector.
  std::mutex seenLock;
  std::vector<Chunk> seen;
  pool.reduce(
      [&](int a, int b, RunningStats*) {
        std::lock_guard<std::mutex> lock(seenLock);
        seen.emplace_back(a, b);
        if (threads != nullptr) threads->push_back(std::this_thread::get_id());
      },
      first, end, chunk);
  // Workers finish in any order, so the chunks are sorted before they are compared. A chunk handed
  // out twice stays in the list twice and breaks the equality. No lock is taken here, which relies
  // on reduce returning only when every chunk is done.
  std::sort(seen.begin(), seen.end());
  return seen;
}

// The last chunk is cut at end: 3 to 477 by ten gives 48 chunks, the last being 473 to 477. A
// range with end at or below first gives none.
std::vector<Chunk> expectedChunks(int first, int end, int size) {
  std::vector<Chunk> chunks;
  for (int a = first; a < end; a += size) chunks.emplace_back(a, std::min(a + size, end));
  return chunks;
}

TEST_F(IndexThreadReduceTest, CutsTheRangeIntoChunksEachHandedOutOnce) {
  struct Case {
    const char* name;
    int first, end, chunk;
    int expectedSize;
  };
  // A chunk size of 0 or less means a quarter of the range, rounded up: 10 indices give 3, so the
  // chunks are 0-3, 3-6, 6-9 and 9-10.
  const Case cases[] = {
      {"rows 3 to 476 by ten", 3, 477, 10, 10},        {"chunk 0 is a quarter of 480 rows", 0, 480, 0, 120},
      {"chunk 0 rounds a quarter up", 0, 10, 0, 3},    {"negative chunk is a quarter too", 0, 8, -5, 2},
      {"chunk larger than the range", 5, 9, 100, 100}, {"single index", 7, 8, 1, 1},
  };
  multiThreading = true;
  IndexThreadReduce pool;
  for (const Case& c : cases) {
    EXPECT_EQ(chunksOf(pool, c.first, c.end, c.chunk), expectedChunks(c.first, c.end, c.expectedSize)) << c.name;
  }
}

TEST_F(IndexThreadReduceTest, EmptyRangeRunsNothing) {
  multiThreading = true;
  IndexThreadReduce pool;
  EXPECT_TRUE(chunksOf(pool, 10, 10, 3).empty());
  // An end before the start counts as empty, also when the chunk size has to be derived from the
  // range.
  EXPECT_TRUE(chunksOf(pool, 10, 4, 0).empty());
}

TEST_F(IndexThreadReduceTest, WithoutMultiThreadingTheJobRunsOnceOnTheCaller) {
  multiThreading = false;
  IndexThreadReduce pool;
  std::vector<std::thread::id> threads;
  // The chunk size of 10 is ignored: the job gets the whole range in a single call.
  EXPECT_EQ(chunksOf(pool, 3, 477, 10, &threads), (std::vector<Chunk>{{3, 477}}));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
}

TEST_F(IndexThreadReduceTest, WorkersRunChunksOffTheCallersThread) {
  multiThreading = true;
  IndexThreadReduce pool;
  std::vector<std::thread::id> threads;
  // 400 chunks of one index each; the returned chunks are not needed, only the thread that ran
  // each one.
  chunksOf(pool, 0, 400, 1, &threads);
  ASSERT_EQ(threads.size(), 400u);
  // The caller waits and takes no chunk itself.
  EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
}

TEST_F(IndexThreadReduceTest, CountersOfEveryChunkAddUpInTheSharedRecord) {
  const auto countIndices = [](int a, int b, RunningStats* stats) {
    for (int i = a; i < b; ++i) {
      // The increments take no lock, so chunks that run at the same time must not be given the
      // same record.
      stats->counters[RunningStats::kUpdateAttempts]++;
      stats->counters[i % 2]++;
    }
  };
  for (const bool threaded : {true, false}) {
    multiThreading = threaded;
    runningStats = RunningStats();
    IndexThreadReduce pool;
    // Indices 0 to 1000 hold 501 even and 500 odd numbers, and 0 to 98 hold 50 and 49. Together
    // that is 1001 + 99 = 1100 attempts over two jobs, so the second job must add to the first
    // one's counts.
    pool.reduce(countIndices, 0, 1001, 7);
    pool.reduce(countIndices, 0, 99, 0);
    const std::string name = threaded ? "four workers" : "caller only";
    EXPECT_EQ(runningStats.counters[RunningStats::kUpdateAttempts], 1100) << name;
    EXPECT_EQ(runningStats.counters[0], 501 + 50) << name;
    EXPECT_EQ(runningStats.counters[1], 500 + 49) << name;
  }
}

TEST_F(IndexThreadReduceTest, AFailingChunkIsReportedAfterTheOthersHaveRun) {
  multiThreading = true;
  IndexThreadReduce pool;
  std::mutex seenLock;
  std::vector<int> seen;
  const auto job = [&](int a, int, RunningStats*) {
    {
      std::lock_guard<std::mutex> lock(seenLock);
      // Recorded before the throw, so the failing chunk is among the ten counted below.
      seen.push_back(a);
    }
    if (a == 50) throw std::runtime_error("row 50");
  };
  // The exception is thrown on a worker, and reduce has to pass it on to the calling thread.
  EXPECT_THROW(pool.reduce(job, 0, 100, 10), std::runtime_error);
  EXPECT_EQ(seen.size(), 10u) << "every chunk still ran";
  // The pool stays usable.
  EXPECT_EQ(chunksOf(pool, 0, 20, 10), expectedChunks(0, 20, 10));
}

TEST_F(IndexThreadReduceTest, ConsecutiveJobsDoNotMix) {
  multiThreading = true;
  IndexThreadReduce pool;
  for (int round = 0; round < 50; ++round) {
    // The range is always 17 long and moves up by one each round, so it always makes 9 chunks but
    // with other bounds. A chunk left over from the round before would not fit the expected list.
    const int end = 17 + round;
    ASSERT_EQ(chunksOf(pool, round, end, 2), expectedChunks(round, end, 2)) << "round " << round;
  }
}

}  // namespace
}  // namespace velan

/*
 * Hands out an index range to a fixed set of worker threads, chunk by chunk. The caller publishes
 * the job and its range under jobLock and wakes the workers; each takes the next chunk under that
 * lock, runs it unlocked, then merges its counts. A worker raises its done flag only when it finds
 * no chunk left, so once the flags are all up no chunk is still running and the caller may clear
 * the job.
 */
#include "slam/util/IndexThreadReduce.h"

#include <algorithm>
#include <chrono>

#include "slam/util/EngineThreadStart.h"
#include "slam/Settings.h"

namespace velan {

namespace {
// Idle workers and the waiting caller look at their condition again at least
// this often, so a lost wake-up can only delay, never hang.
constexpr std::chrono::milliseconds kWaitSlice(100);
}  // namespace

IndexThreadReduce::IndexThreadReduce() {
  try {
    for (int i = 0; i < kWorkerCount; ++i) workers[i] = startEngineThread(&IndexThreadReduce::workerLoop, this, i);
  } catch (...) {
    // The workers started so far wait on members that go with this
    // constructor's failure: they are stopped and joined first.
    stopWorkers();
    throw;
  }
}

IndexThreadReduce::~IndexThreadReduce() { stopWorkers(); }

void IndexThreadReduce::stopWorkers() {
  {
    std::lock_guard<std::mutex> lock(jobLock);
    // Set under the lock, so a worker cannot check the flag and then miss the wake-up before it
    // sleeps.
    running = false;
  }
  workSignal.notify_all();
  for (std::thread& worker : workers)
    if (worker.joinable()) worker.join();
}

void IndexThreadReduce::reduce(const Job& job, int first, int end, int chunk) {
  if (!multiThreading) {
    job(first, end, &runningStats);
    return;
  }
  // Rounds the quarter up: 10 indices give 13 / 4 = 3, so chunks of 3, 3, 3 and 1.
  if (chunk <= 0) chunk = std::max(1, (end - first + 3) / 4);

  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(jobLock);
    callPerIndex = job;
    nextChunkStart = first;
    rangeEnd = end;
    chunkSize = chunk;
    firstFailure = nullptr;
    std::fill(std::begin(done), std::end(done), false);
    workSignal.notify_all();

    const auto allDone = [this] { return std::all_of(std::begin(done), std::end(done), [](bool d) { return d; }); };
    while (!allDone()) doneSignal.wait_for(lock, kWaitSlice);

    nextChunkStart = 0;
    rangeEnd = 0;
    callPerIndex = callPerIndexDefault;
    failure = firstFailure;
    firstFailure = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

void IndexThreadReduce::workerLoop(int index) {
  std::unique_lock<std::mutex> lock(jobLock);
  while (running) {
    if (nextChunkStart < rangeEnd) {
      const int first = nextChunkStart;
      const int end = std::min(nextChunkStart + chunkSize, rangeEnd);
      // This may step past rangeEnd; the comparison above then reads as no work left.
      nextChunkStart += chunkSize;
      lock.unlock();

      RunningStats stats;
      std::exception_ptr failure;
      try {
        // Read without the lock: reduce() replaces the job only after this worker has reported
        // done.
        callPerIndex(first, end, &stats);
      } catch (...) {
        failure = std::current_exception();
      }

      lock.lock();
      runningStats.add(stats);
      if (failure && !firstFailure) firstFailure = failure;
    } else {
      if (!done[index]) {
        done[index] = true;
        doneSignal.notify_all();
      }
      workSignal.wait_for(lock, kWaitSlice);
    }
  }
}

}  // namespace velan

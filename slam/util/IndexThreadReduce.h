// A pool of four worker threads that runs a row job over an index range.
//
// reduce() cuts [first, end) into chunks and lets the workers take them one
// by one until none is left; it returns once every chunk has run. Each chunk
// runs with a private, zeroed RunningStats record that is then added into the
// process-wide velan::runningStats under the pool's lock, so jobs count
// without locking. With velan::multiThreading off the job runs once over the
// whole range on the caller's thread, against velan::runningStats directly,
// which makes a run deterministic.
//
// The workers sleep on a condition variable between jobs and live from
// construction to destruction. reduce() is not re-entrant: one job at a time,
// from one thread at a time.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "slam/depth/RunningStats.h"

namespace velan {

class IndexThreadReduce {
 public:
  // A row job: handles the indices [first, end) and counts into stats.
  using Job = std::function<void(int first, int end, RunningStats* stats)>;

  static constexpr int kWorkerCount = 4;

  // Starts the workers. When one cannot be started, those already started
  // are stopped and joined before the failure is rethrown.
  IndexThreadReduce();
  // Stops and joins the workers.
  ~IndexThreadReduce();

  IndexThreadReduce(const IndexThreadReduce&) = delete;
  IndexThreadReduce& operator=(const IndexThreadReduce&) = delete;

  // Runs job over [first, end) in chunks of chunk indices; a chunk of 0 (or
  // less) means a quarter of the range, rounded up. An exception thrown by the
  // job on a worker ends that chunk only; once every chunk has run, the first
  // such exception is rethrown here.
  void reduce(const Job& job, int first, int end, int chunk = 0);

 private:
  void workerLoop(int index);
  // Ends and joins every started worker.
  void stopWorkers();
  static void callPerIndexDefault(int, int, RunningStats*) {}

  std::thread workers[kWorkerCount];

  // Guards everything below: the job, the range being handed out, the done
  // flags, the first failure and the running flag.
  std::mutex jobLock;
  std::condition_variable workSignal;
  std::condition_variable doneSignal;
  bool done[kWorkerCount] = {true, true, true, true};
  int nextChunkStart = 0;
  int rangeEnd = 0;
  int chunkSize = 1;
  bool running = true;
  Job callPerIndex = callPerIndexDefault;
  std::exception_ptr firstFailure;
};

}  // namespace velan

// Work over an index range on several threads, in ways whose results do not
// depend on the threads.
//
// forEachPart cuts [0, n) into a given number of contiguous parts, chosen by
// the caller from the work alone: a caller that keeps one partial result per
// part and combines the partials in part order gets the same figures for
// any thread count. forEachChunk cuts [0, n) into chunks of a given length,
// for work whose every item writes only its own result. Either way the
// threads take the next part or chunk as they come free, the calling thread
// among them.
//
// An exception thrown by the work stops the handing out of parts; once every
// thread has stopped, the first one (by part or chunk) is rethrown on the
// calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace poisson {

// The threads a setting stands for: itself when positive, otherwise one per
// hardware thread (at least one).
inline int threadCount(int setting) {
  if (setting > 0) return setting;
  return std::max(1, int(std::thread::hardware_concurrency()));
}

// The parts to cut [0, n) into: at most maxParts, none shorter than minPart
// items, at least one.
inline int partCount(int maxParts, int64_t n, int64_t minPart) {
  const int64_t byLength = minPart > 0 ? n / minPart : n;
  return int(std::max<int64_t>(1, std::min<int64_t>(maxParts, byLength)));
}

// The first item of part p of parts over [0, n); part p ends where p + 1 begins.
inline int64_t partBegin(int64_t n, int parts, int p) { return n * p / parts; }

namespace detail {

// Runs job(worker) for worker 0 .. workers-1, worker 0 on the calling thread;
// a worker whose thread cannot be started runs there too. job must not throw.
template <class Job>
void runWorkers(int workers, Job& job) {
  if (workers <= 1) {
    job(0);
    return;
  }
  std::vector<std::thread> pool;
  std::vector<int> leftOver;  // workers no thread could be started for
  pool.reserve(size_t(workers - 1));
  for (int w = 1; w < workers; w++) {
    try {
      pool.emplace_back([&job, w] { job(w); });
    } catch (const std::system_error&) {
      leftOver.push_back(w);
    }
  }
  job(0);
  for (int w : leftOver) job(w);
  for (std::thread& t : pool) t.join();
}

// task(t) for t = 0 .. tasks-1 on up to threadCount(threads) threads.
template <class Task>
void runTasks(int threads, int64_t tasks, Task& task) {
  const int workers = int(std::min<int64_t>(threadCount(threads), tasks));
  if (workers <= 1) {
    for (int64_t t = 0; t < tasks; t++) task(t);
    return;
  }
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failures(static_cast<size_t>(tasks));
  auto job = [&](int) {
    for (int64_t t = next++; t < tasks && !failed.load(std::memory_order_relaxed); t = next++) {
      try {
        task(t);
      } catch (...) {
        failures[size_t(t)] = std::current_exception();
        failed = true;
      }
    }
  };
  runWorkers(workers, job);
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
}

}  // namespace detail

// body(part, begin, end) for every part of [0, n), on up to
// threadCount(threads) threads.
template <class Body>
void forEachPart(int threads, int parts, int64_t n, Body&& body) {
  auto task = [&](int64_t p) { body(int(p), partBegin(n, parts, int(p)), partBegin(n, parts, int(p) + 1)); };
  detail::runTasks(threads, parts, task);
}

// body(chunk, begin, end) for the chunks [c * chunk, (c + 1) * chunk) of
// [0, n), on up to threadCount(threads) threads.
template <class Body>
void forEachChunk(int threads, int64_t n, int64_t chunk, Body&& body) {
  chunk = std::max<int64_t>(1, chunk);
  auto task = [&](int64_t c) { body(c, c * chunk, std::min(n, (c + 1) * chunk)); };
  detail::runTasks(threads, (n + chunk - 1) / chunk, task);
}

}  // namespace poisson

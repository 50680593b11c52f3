// Work over an index range on several threads, in ways whose results do not
// depend on the scheduling.
//
// forEachPart cuts [0, n) into a fixed number of contiguous parts, one per
// thread: a caller that keeps one partial result per part and combines the
// partials in part order gets the same figures on every run with the same
// part count. forEachChunk hands out short chunks to whichever thread is
// free; it suits work whose every item writes only its own result, which
// then does not depend on the threads at all.
//
// The calling thread takes a share of the work. An exception thrown by the
// work stops the handing out of chunks; once every thread has stopped, the
// first one (by part or chunk) is rethrown on the calling thread.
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

// The parts [0, n) is cut into for the given threads: one per thread, but
// no part shorter than minPart items, and at least one part.
inline int partCount(int threads, int64_t n, int64_t minPart) {
  const int64_t byLength = minPart > 0 ? n / minPart : n;
  return int(std::max<int64_t>(1, std::min<int64_t>(threadCount(threads), byLength)));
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

}  // namespace detail

// body(part, begin, end) for every part of [0, n).
template <class Body>
void forEachPart(int parts, int64_t n, Body&& body) {
  if (parts <= 1) {
    body(0, int64_t(0), n);
    return;
  }
  std::vector<std::exception_ptr> failures(static_cast<size_t>(parts));
  auto job = [&](int p) {
    try {
      body(p, partBegin(n, parts, p), partBegin(n, parts, p + 1));
    } catch (...) {
      failures[size_t(p)] = std::current_exception();
    }
  };
  detail::runWorkers(parts, job);
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
}

// body(chunk, begin, end) for the chunks [c * chunk, (c + 1) * chunk) of
// [0, n), on up to threadCount(threads) threads.
template <class Body>
void forEachChunk(int threads, int64_t n, int64_t chunk, Body&& body) {
  chunk = std::max<int64_t>(1, chunk);
  const int64_t chunks = (n + chunk - 1) / chunk;
  const int workers = int(std::min<int64_t>(threadCount(threads), chunks));
  if (workers <= 1) {
    for (int64_t c = 0; c < chunks; c++) body(c, c * chunk, std::min(n, (c + 1) * chunk));
    return;
  }
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failures(static_cast<size_t>(chunks));
  auto job = [&](int) {
    for (int64_t c = next++; c < chunks && !failed.load(std::memory_order_relaxed); c = next++) {
      try {
        body(c, c * chunk, std::min(n, (c + 1) * chunk));
      } catch (...) {
        failures[size_t(c)] = std::current_exception();
        failed = true;
      }
    }
  };
  detail::runWorkers(workers, job);
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
}

}  // namespace poisson

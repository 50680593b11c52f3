/*
 * Runs a search body through std::async and passes its result back under a mutex. start launches
 * the body, publish stores what it found, and collect polls without blocking, then takes the
 * result and leaves the object idle for the next start.
 */
#include "plugin/MarkerSearch.h"

#include <chrono>

#include "kestor/Console.h"

namespace ormo::slam {

MarkerSearch::~MarkerSearch() { wait(); }

void MarkerSearch::start(std::function<bool()> body) {
  task = std::async(std::launch::async, [body = std::move(body)] {
    try {
      return body();
    } catch (const std::exception& e) {
      zarn::printLine("marker search: ", e.what());
    } catch (...) {
      zarn::printLine("marker search: unknown failure");
    }
    return false;
  });
  started = true;
#ifdef KESTOR_PACED_FRAMES
  // The tests' paced plug-in: the search ends before the frame returns, so
  // the next frame collects it whatever the machine's load.
  task.wait();
#endif
}

bool MarkerSearch::idle() const { return !started || !task.valid(); }

bool MarkerSearch::running() const {
  return started && task.valid() && task.wait_for(std::chrono::nanoseconds(1)) != std::future_status::ready;
}

void MarkerSearch::wait() {
  if (started && task.valid()) task.wait();
}

void MarkerSearch::publish(MarkerSearchResult found) {
  std::lock_guard<std::mutex> lock(resultMutex);
  result = std::move(found);
}

std::optional<MarkerSearchResult> MarkerSearch::collect() {
  if (idle() || running()) return std::nullopt;
  // get() leaves the future invalid, so idle() holds again and a second collect returns nothing.
  task.get();
  std::lock_guard<std::mutex> lock(resultMutex);
  MarkerSearchResult taken = std::move(result);
  result = MarkerSearchResult();
  return taken;
}

void MarkerSearch::reset() {
  // The wait comes before the lock: a body that calls publish needs resultMutex in order to
  // finish.
  wait();
  task = std::future<bool>();
  started = false;
  std::lock_guard<std::mutex> lock(resultMutex);
  result = MarkerSearchResult();
}

}  // namespace ormo::slam

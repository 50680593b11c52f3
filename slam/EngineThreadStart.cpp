/*
 * Counts admitted thread starts and makes the n-th start after failStart(n) throw a
 * std::system_error.
 */
#include "slam/EngineThreadStart.h"

#include <atomic>
#include <system_error>

namespace velan::thread_start {

namespace {
std::atomic<int> startsUntilFailure{0};  // 0: no failure asked for
std::atomic<int> admitted{0};
}  // namespace

void admit() {
  int remaining = startsUntilFailure.load();
  while (remaining > 0 && !startsUntilFailure.compare_exchange_weak(remaining, remaining - 1)) {
  }
  // The exchange leaves the count from before the decrement here: after failStart(3) two starts
  // see 3 and 2 and pass, the third sees 1 and throws.
  if (remaining == 1)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "cannot start a thread");
  ++admitted;
}

void failStart(int n) {
  admitted = 0;
  startsUntilFailure = n > 0 ? n : 0;
}

int startsAdmitted() { return admitted.load(); }

}  // namespace velan::thread_start

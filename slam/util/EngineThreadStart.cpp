#include "slam/util/EngineThreadStart.h"

#include <system_error>

namespace velan::thread_start {

namespace {
// Per thread: a test's request concerns the starts its own thread makes,
// never those of engine threads left running by anything else.
thread_local int startsUntilFailure = 0;  // 0: no failure asked for
thread_local int admitted = 0;
}  // namespace

void admit() {
  if (startsUntilFailure > 0 && --startsUntilFailure == 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "cannot start a thread");
  ++admitted;
}

void failStart(int n) {
  admitted = 0;
  startsUntilFailure = n > 0 ? n : 0;
}

int startsAdmitted() { return admitted; }

}  // namespace velan::thread_start

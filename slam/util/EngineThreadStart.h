// Every thread of the engine is started here, so that a test can make a
// chosen start fail the way a thread or memory limit makes it fail
// (std::system_error with resource_unavailable_try_again), and check that
// whoever started threads before it stops and joins them.
#pragma once

#include <thread>
#include <utility>

namespace velan {

namespace thread_start {

// Throws std::system_error(resource_unavailable_try_again) when the start
// about to be made is the one a test asked to fail; counts the start.
void admit();

// Test seam, for the calling thread's own starts: the n-th from now on
// fails (1: the next one); 0 lets every start through. Resets the count.
void failStart(int n);
// The calling thread's starts admitted since its last failStart.
int startsAdmitted();

}  // namespace thread_start

template <typename... Args>
std::thread startEngineThread(Args&&... args) {
  thread_start::admit();
  return std::thread(std::forward<Args>(args)...);
}

}  // namespace velan

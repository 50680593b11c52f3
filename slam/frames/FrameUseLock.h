// A frame's use lock: shared holds by everyone who reads the frame's pixel
// data, an exclusive hold while the data is given back to the pool.
//
// A shared hold is an object's hold, not a scope's: the depth map keeps its
// keyframe's hold from the keyframe's creation (on the frame thread) to the
// next keyframe change (on the mapping thread). A std::shared_timed_mutex
// must be released by the thread that locked it, so the hold is a count
// under a mutex instead, which any thread may release. It offers the calls
// std::shared_lock uses and the timed try of std::unique_lock. Waits sleep
// on a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velan {

class FrameUseLock {
 public:
  FrameUseLock() = default;
  FrameUseLock(const FrameUseLock&) = delete;
  FrameUseLock& operator=(const FrameUseLock&) = delete;

  void lock_shared() {
    std::unique_lock<std::mutex> guard(stateMutex);
    changed.wait(guard, [this] { return !exclusive; });
    ++sharedHolds;
  }
  bool try_lock_shared() {
    std::lock_guard<std::mutex> guard(stateMutex);
    if (exclusive) return false;
    ++sharedHolds;
    return true;
  }
  // Waiters are woken under the mutex: a woken thread may free the frame,
  // which must not happen while this call still touches the lock.
  void unlock_shared() {
    std::lock_guard<std::mutex> guard(stateMutex);
    if (--sharedHolds == 0) changed.notify_all();
  }

  // The exclusive hold is only ever tried for a short while (a frame whose
  // data is in use keeps it).
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    std::unique_lock<std::mutex> guard(stateMutex);
    if (!changed.wait_for(guard, timeout, [this] { return free(); })) return false;
    exclusive = true;
    return true;
  }
  void unlock() {
    std::lock_guard<std::mutex> guard(stateMutex);
    exclusive = false;
    changed.notify_all();
  }

 private:
  bool free() const { return !exclusive && sharedHolds == 0; }

  std::mutex stateMutex;
  std::condition_variable changed;
  int sharedHolds = 0;
  bool exclusive = false;
};

}  // namespace velan

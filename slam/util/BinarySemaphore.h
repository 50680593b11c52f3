// A lock that any thread may release: a semaphore with one permit.
//
// The scanner's build lock is taken on the mapping thread when a mesh build
// starts and released by the build task on its own thread when the build
// ends; a std::mutex must be unlocked by its owner, so the build lock is this
// flag under a mutex instead, with the same try_lock / lock / unlock calls.
// lock() waits on a condition variable (woken by unlock), never spins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velan {

class BinarySemaphore {
 public:
  BinarySemaphore() = default;
  BinarySemaphore(const BinarySemaphore&) = delete;
  BinarySemaphore& operator=(const BinarySemaphore&) = delete;

  // Takes the permit when it is free; never waits.
  bool try_lock() {
    std::lock_guard<std::mutex> guard(stateMutex);
    if (taken) return false;
    taken = true;
    return true;
  }

  // Waits until the permit is free, then takes it.
  void lock() {
    std::unique_lock<std::mutex> guard(stateMutex);
    released.wait(guard, [this] { return !taken; });
    taken = true;
  }

  // Waits at most timeout for the permit; true when it was taken.
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    std::unique_lock<std::mutex> guard(stateMutex);
    if (!released.wait_for(guard, timeout, [this] { return !taken; })) return false;
    taken = true;
    return true;
  }

  // Frees the permit; any thread may call it. The waiters are woken under
  // the mutex: a waiter that takes the permit may destroy this object (the
  // engine's tear-down does), which must not happen while unlock still
  // touches it.
  void unlock() {
    std::lock_guard<std::mutex> guard(stateMutex);
    taken = false;
    released.notify_all();
  }

 private:
  std::mutex stateMutex;
  std::condition_variable released;
  bool taken = false;
};

}  // namespace velan

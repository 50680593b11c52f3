// A part of the engine lent together with the locks that keep it in place.
//
// The facade rebuilds its engine, and the engine replaces its scanner and
// reconstruction driver, on other threads; a bare pointer to either could
// dangle the moment it is returned. A handle holds, for as long as it lives,
// the facade's engine lock (no rebuild, no other facade call), the engine's
// scanner lock (no keyframe hand-off, no scanner reset) and, where the part
// is what a mesh build works on, the build lock (no build). Drop the handle
// as soon as the work is done, and call nothing else of the facade while it
// lives (its lock is not recursive). An empty handle lends nothing.
#pragma once

#include <mutex>
#include <utility>

#include "slam/util/BinarySemaphore.h"

namespace velan {

template <typename T>
class EngineHandle {
 public:
  EngineHandle() = default;
  EngineHandle(T* target, std::unique_lock<std::mutex> scannerLock,
               std::unique_lock<BinarySemaphore> buildLock = std::unique_lock<BinarySemaphore>())
      : scannerLock(std::move(scannerLock)), buildLock(std::move(buildLock)), target(target) {}
  EngineHandle(EngineHandle&&) noexcept = default;
  // No assignment: it would release the old locks in the wrong order.
  EngineHandle& operator=(EngineHandle&&) = delete;

  // The facade's lock, released last.
  EngineHandle&& withEngineLock(std::unique_lock<std::mutex> lock) && {
    engineLock = std::move(lock);
    return std::move(*this);
  }

  T* get() const { return target; }
  T* operator->() const { return target; }
  T& operator*() const { return *target; }
  explicit operator bool() const { return target != nullptr; }

 private:
  // Members go in reverse order: the build lock first, the engine lock last.
  std::unique_lock<std::mutex> engineLock;
  std::unique_lock<std::mutex> scannerLock;
  std::unique_lock<BinarySemaphore> buildLock;
  T* target = nullptr;
};

}  // namespace velan

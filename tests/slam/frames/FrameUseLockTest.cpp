// The frame use lock: shared holds released on another thread than took
// them, nested shared holds, and the exclusive hold that waits for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>

#include "slam/frames/FrameUseLock.h"

namespace {

using velan::FrameUseLock;
using namespace std::chrono_literals;

TEST(FrameUseLock, ASharedHoldMayBeReleasedOnAnotherThread) {
  FrameUseLock use;
  std::shared_lock<FrameUseLock> hold(use);  // taken here, as on the frame thread
  EXPECT_FALSE(use.try_lock_for(1ms)) << "held in shared mode";
  std::thread mapping([held = std::move(hold)]() mutable { held.unlock(); });
  mapping.join();
  ASSERT_TRUE(use.try_lock_for(1ms)) << "the other thread's release frees the lock";
  use.unlock();
}

TEST(FrameUseLock, NestedSharedHoldsAreCountedUntilTheLastGoes) {
  FrameUseLock use;
  use.lock_shared();
  EXPECT_TRUE(use.try_lock_shared()) << "a second shared hold of the same thread";
  use.unlock_shared();
  EXPECT_FALSE(use.try_lock_for(1ms)) << "one shared hold remains";
  use.unlock_shared();
  EXPECT_TRUE(use.try_lock_for(1ms));
  EXPECT_FALSE(use.try_lock_shared()) << "no shared hold while held exclusively";
  use.unlock();
}

TEST(FrameUseLock, SharedHoldWaitsForTheExclusiveHoldToEnd) {
  FrameUseLock use;
  ASSERT_TRUE(use.try_lock_for(1ms));
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    std::shared_lock<FrameUseLock> hold(use);
    reading = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(reading) << "the reader waits while the data is given back";
  use.unlock();
  reader.join();
  EXPECT_TRUE(reading);
}

}  // namespace

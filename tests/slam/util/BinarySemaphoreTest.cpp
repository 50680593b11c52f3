// The build lock: one permit that any thread may give back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "slam/util/BinarySemaphore.h"

namespace {

TEST(BinarySemaphore, TryLockTakesTheOnlyPermit) {
  velan::BinarySemaphore lock;
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_for(std::chrono::milliseconds(20)));
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(BinarySemaphore, AnotherThreadReleasesWhatThisOneTook) {
  velan::BinarySemaphore lock;
  ASSERT_TRUE(lock.try_lock());
  std::future<void> waiter = std::async(std::launch::async, [&] {
    lock.lock();  // waits until the other thread has released
    lock.unlock();
  });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  std::thread releaser([&] { lock.unlock(); });
  releaser.join();
  waiter.get();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace

/*
 * Exercises the shared frame buffer pool and its list of active frames. The first tests take and
 * return raw buffers and follow them through the free lists, which are kept per byte size. The
 * later ones activate real frames through getActiveLock and prune or destroy them while other
 * threads hold their data. The tests share one singleton, so buffer counts are compared with a
 * value read beforehand, or read after the free lists were emptied. Tests on active frames assert
 * that the list is empty at the start.
 */
#include "slam/frames/FrameMemory.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "slam/frames/Frame.h"
#include "slam/Settings.h"
#include "slam/frames/FrameTestSupport.h"

namespace velan {
namespace {

using testing_support::centredCamera;

FrameMemory& pool() { return FrameMemory::getInstance(); }

// Byte sizes no frame of the other tests uses, so counts are not disturbed.
constexpr unsigned int kOddSize = 12347;
// Two above kOddSize, so that the case of one byte more, 12348, coincides with neither constant.
constexpr unsigned int kOtherOddSize = 12349;

// The grey vector dies on return, so every later use of the frame relies on the constructor having
// copied the pixels.
std::unique_ptr<Frame> smallFrame(int id, int width = 64, int height = 48) {
  std::vector<unsigned char> grey(static_cast<std::size_t>(width) * height, 100);
  return std::make_unique<Frame>(id, width, height, centredCamera(width, height), 0.0, grey.data(), nullptr, 1);
}

TEST(FrameMemoryTest, ReusesTheLastReturnedBufferOfExactlyTheSameSize) {
  struct Case {
    const char* name;
    unsigned int askedBytes;
    bool sameAddress;
  };
  const Case cases[] = {
      {"same size", kOddSize, true},
      {"one byte more", kOddSize + 1, false},
      {"another size", kOtherOddSize, false},
  };
  for (const Case& c : cases) {
    void* first = pool().getBuffer(kOddSize);
    void* second = pool().getBuffer(kOddSize);
    pool().returnBuffer(second);
    pool().returnBuffer(first);  // last returned: reused first
    void* again = pool().getBuffer(c.askedBytes);
    EXPECT_EQ(again == first, c.sameAddress) << c.name;
    // For the same size, first comes back because it was returned last; for the other sizes both
    // buffers still sit on their own free list, so neither address can be given out.
    EXPECT_NE(again, second) << c.name;
    pool().returnBuffer(again);
  }
}

TEST(FrameMemoryTest, ReturnedBuffersAreKeptOnTheFreeListOfTheirSize) {
  const std::size_t before = pool().freeBufferCount(kOddSize);
  std::vector<void*> buffers;
  for (int i = 0; i < 3; ++i) buffers.push_back(pool().getBuffer(kOddSize));
  for (void* b : buffers) pool().returnBuffer(b);
  // Taking three buffers first drains up to three free ones, and returning them adds three. With 2
  // free before, the list ends at 3; with 5 free before, it ends at 5.
  EXPECT_EQ(pool().freeBufferCount(kOddSize), std::max<std::size_t>(before, 3));
  for (void* b : buffers) EXPECT_TRUE(pool().ownsBuffer(b));
}

TEST(FrameMemoryTest, RejectsForeignAndDoubleReturnsWithoutChangingTheFreeLists) {
  pool().returnBuffer(nullptr);  // ignored

  int notPooled = 0;
  const std::size_t before = pool().freeBufferCount(kOddSize);
  EXPECT_THROW(pool().returnBuffer(&notPooled), std::out_of_range);
  EXPECT_FALSE(pool().ownsBuffer(&notPooled));

  void* buffer = pool().getBuffer(kOddSize);
  pool().returnBuffer(buffer);
  EXPECT_THROW(pool().returnBuffer(buffer), std::logic_error);
  // A rejected second return that still touched the list would show here as one entry too many.
  EXPECT_EQ(pool().freeBufferCount(kOddSize), std::max<std::size_t>(before, 1));
  // It is handed out once, not twice.
  void* a = pool().getBuffer(kOddSize);
  void* b = pool().getBuffer(kOddSize);
  EXPECT_NE(a, b);
  pool().returnBuffer(a);
  pool().returnBuffer(b);
}

TEST(FrameMemoryTest, ReleaseFreesOnlyFreeBuffersAndKeepsHeldOnesKnown) {
  void* held = pool().getBuffer(kOtherOddSize);
  void* freed = pool().getBuffer(kOtherOddSize);
  pool().returnBuffer(freed);

  pool().releaseBuffes();
  EXPECT_EQ(pool().freeBufferCount(kOtherOddSize), 0u);
  EXPECT_FALSE(pool().ownsBuffer(freed));
  EXPECT_TRUE(pool().ownsBuffer(held));

  pool().returnBuffer(held);
  // The release emptied this list, so the count is exact and needs no earlier value.
  EXPECT_EQ(pool().freeBufferCount(kOtherOddSize), 1u);
  EXPECT_EQ(pool().getBuffer(kOtherOddSize), held);
  pool().returnBuffer(held);
}

TEST(FrameMemoryTest, ActivationMovesAFrameToTheFrontOnce) {
  ASSERT_EQ(pool().activeFrameCount(), 0u);
  auto a = smallFrame(1);
  auto b = smallFrame(2);
  { auto lock = a->getActiveLock(); }
  { auto lock = b->getActiveLock(); }
  { auto lock = a->getActiveLock(); }
  // The second activation of a must move its existing entry; a duplicate would make this 3.
  EXPECT_EQ(pool().activeFrameCount(), 2u);
  b.reset();  // the destructor deactivates
  EXPECT_EQ(pool().activeFrameCount(), 1u);
  a.reset();
  EXPECT_EQ(pool().activeFrameCount(), 0u);
}

class PruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pool().activeFrameCount(), 0u);
    // The counts of 21 expected below go with this setting. A failed assertion in SetUp keeps the
    // test body from running.
    ASSERT_EQ(maxLoopClosureCandidates, 1);
    for (int i = 0; i < 22; ++i) frames.push_back(smallFrame(i));
  }
  // Frames are activated in order, so frames[0] is the least recently used.
  void activateAll(std::size_t from = 0) {
    for (std::size_t i = from; i < frames.size(); ++i) {
      auto lock = frames[i]->getActiveLock();
      // Level-1 data is built while the lock is held, so that minimising the frame later has
      // buffers to give back.
      frames[i]->require(Frame::GRADIENTS | Frame::MAX_GRADIENTS, 1);
    }
  }
  std::vector<std::unique_ptr<Frame>> frames;
};

TEST_F(PruneTest, MinimisesTheLeastRecentlyUsedFramesDownToTheLimit) {
  activateAll();
  // Level-1 gradients of a 64x48 frame: 32 * 24 entries of four floats.
  const unsigned int gradientBytes = 32 * 24 * 16;
  // Read after activation, because building the gradients can itself take buffers of this size off
  // the free list. A 64x48 float image also needs 64 * 48 * 4 = 12288 bytes, so a level-0 image
  // handed back would raise this count too.
  const std::size_t freeBefore = pool().freeBufferCount(gradientBytes);

  pool().pruneActiveFrames();
  EXPECT_EQ(pool().activeFrameCount(), 21u);
  EXPECT_EQ(pool().freeBufferCount(gradientBytes), freeBefore + 1) << "the oldest frame's gradients went back";

  pool().pruneActiveFrames();
  EXPECT_EQ(pool().activeFrameCount(), 21u) << "nothing more to prune";
}

TEST_F(PruneTest, StopsAtAFrameWhoseDataIsHeld) {
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, done = false;
  std::thread holder([&] {
    auto lock = frames[0]->getActiveLock();
    std::unique_lock<std::mutex> l(m);
    holding = true;
    cv.notify_all();
    cv.wait(l, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return holding; });
  }
  // Frame 0 was activated first by the holder, so frames 1 to 21 come after it and it stays the
  // least recently used.
  activateAll(1);
  ASSERT_EQ(pool().activeFrameCount(), 22u);

  pool().pruneActiveFrames();
  EXPECT_EQ(pool().activeFrameCount(), 22u) << "the held frame blocks pruning for this call";

  {
    // Setting the flag under the mutex keeps the holder from missing the wake-up between its check
    // and its sleep.
    std::lock_guard<std::mutex> l(m);
    done = true;
  }
  cv.notify_all();
  holder.join();
  pool().pruneActiveFrames();
  EXPECT_EQ(pool().activeFrameCount(), 21u);
}

// A thread holding a frame's data can still activate other frames while the
// frame's owner waits in its destructor for that data to be let go.
TEST(FrameMemoryDeactivationTest, WaitingForAHeldFrameDoesNotBlockActivation) {
  ASSERT_EQ(pool().activeFrameCount(), 0u);
  auto doomed = smallFrame(1);
  auto other = smallFrame(2);

  std::promise<void> holding;
  std::promise<void> destroying;
  auto holder = std::async(std::launch::async, [&] {
    auto lock = doomed->getActiveLock();
    holding.set_value();
    destroying.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto otherLock = other->getActiveLock();  // would deadlock if the list lock were held while waiting
  });
  holding.get_future().wait();
  auto destroyer = std::async(std::launch::async, [&] {
    // Signalled before the reset, since the reset waits for the holder and the holder waits for
    // this signal. The holder's short sleep then gives the destructor time to start waiting.
    destroying.set_value();
    doomed.reset();
  });
  ASSERT_EQ(holder.wait_for(std::chrono::seconds(300)), std::future_status::ready);
  ASSERT_EQ(destroyer.wait_for(std::chrono::seconds(300)), std::future_status::ready);
  EXPECT_EQ(pool().activeFrameCount(), 1u);
  other.reset();
}

}  // namespace
}  // namespace velan

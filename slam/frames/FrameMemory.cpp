#include "slam/frames/FrameMemory.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "slam/frames/Frame.h"
#include "slam/Settings.h"

namespace velan {

FrameMemory& FrameMemory::getInstance() {
  static FrameMemory theOneAndOnly;
  return theOneAndOnly;
}

FrameMemory::~FrameMemory() { releaseBuffes(); }

void* FrameMemory::getBuffer(unsigned int bytes) {
  std::lock_guard<std::mutex> lock(poolLock);
  auto it = freeBuffersBySize.find(bytes);
  if (it != freeBuffersBySize.end() && !it->second.empty()) {
    void* buffer = it->second.back();
    it->second.pop_back();
    sizeOfBuffer[buffer].isFree = false;
    return buffer;
  }
  return allocateBuffer(bytes);
}

float* FrameMemory::getFloatBuffer(unsigned int count) {
  return static_cast<float*>(getBuffer(count * sizeof(float)));
}

unsigned char* FrameMemory::getUcharBuffer(unsigned int count) {
  return static_cast<unsigned char*>(getBuffer(count));
}

void* FrameMemory::allocateBuffer(unsigned int bytes) {
  // malloc aligns to 16 bytes on the supported platforms, which the four-float
  // gradient entries and the vector loads rely on. A zero-byte request still
  // gets a distinct address so that it can be returned like any other.
  void* buffer = std::malloc(bytes == 0 ? 1 : bytes);
  if (buffer == nullptr) throw std::bad_alloc();
  sizeOfBuffer[buffer] = BufferRecord{bytes, false};
  return buffer;
}

void FrameMemory::returnBuffer(void* buffer) {
  if (buffer == nullptr) return;
  std::lock_guard<std::mutex> lock(poolLock);
  // at() rejects an address the pool does not own before anything changes.
  BufferRecord& record = sizeOfBuffer.at(buffer);
  if (record.isFree) throw std::logic_error("FrameMemory: buffer returned twice");
  freeBuffersBySize[record.bytes].push_back(buffer);
  record.isFree = true;
}

std::shared_lock<FrameUseLock> FrameMemory::activateFrame(Frame* frame) {
  // The use lock is taken first and without the list lock: once it is held no
  // minimisation can start, and a caller waiting for a minimisation in
  // progress does not stall every other activation meanwhile. This also keeps
  // one lock order (use lock, then list lock) for threads that hold a frame's
  // data while they activate another frame.
  std::shared_lock<FrameUseLock> use(frame->useLock);
  std::lock_guard<std::mutex> lock(activeListLock);
  if (frame->inActiveList) activeList.remove(frame);
  activeList.push_front(frame);
  frame->inActiveList = true;
  return use;
}

void FrameMemory::deactivateFrame(Frame* frame) {
  {
    std::lock_guard<std::mutex> lock(activeListLock);
    if (!frame->inActiveList) return;
    activeList.remove(frame);
    frame->inActiveList = false;
  }
  // minimizeInMemory waits up to 1 ms for the frame's use lock per attempt,
  // so this loop sleeps on the lock rather than spinning.
  while (!frame->minimizeInMemory()) {
  }
}

void FrameMemory::pruneActiveFrames() {
  std::lock_guard<std::mutex> lock(activeListLock);
  const std::size_t keep = static_cast<std::size_t>(std::max(0, maxLoopClosureCandidates + 20));
  while (activeList.size() > keep) {
    Frame* oldest = activeList.back();
    if (!oldest->minimizeInMemory() && !oldest->minimizeInMemory()) break;
    oldest->inActiveList = false;
    activeList.pop_back();
  }
}

void FrameMemory::releaseBuffes() {
  {
    std::lock_guard<std::mutex> lock(poolLock);
    for (auto& sizeAndBuffers : freeBuffersBySize) {
      for (void* buffer : sizeAndBuffers.second) {
        sizeOfBuffer.erase(buffer);
        std::free(buffer);
      }
    }
    freeBuffersBySize.clear();
  }
  std::lock_guard<std::mutex> lock(activeListLock);
  activeList.clear();
}

std::size_t FrameMemory::activeFrameCount() {
  std::lock_guard<std::mutex> lock(activeListLock);
  return activeList.size();
}

std::size_t FrameMemory::freeBufferCount(unsigned int bytes) {
  std::lock_guard<std::mutex> lock(poolLock);
  auto it = freeBuffersBySize.find(bytes);
  return it == freeBuffersBySize.end() ? 0 : it->second.size();
}

bool FrameMemory::ownsBuffer(const void* buffer) {
  std::lock_guard<std::mutex> lock(poolLock);
  return sizeOfBuffer.count(const_cast<void*>(buffer)) != 0;
}

}  // namespace velan

// Process-wide pool of frame pixel buffers and the list of active frames.
//
// Buffers are keyed by their exact byte size. A returned buffer goes onto the
// free list of its size and is handed out again by the next request of that
// size, so the per-frame buffers of one camera size cycle without touching the
// heap. Buffers are only freed by releaseBuffes(), when the engine shuts down.
//
// The active list holds the frames whose data is in use, most recently
// activated first. pruneActiveFrames() minimises the least recently used ones
// to bound memory; a frame whose data someone still holds is skipped.
#pragma once

#include <list>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "slam/frames/FrameUseLock.h"

namespace velan {

class Frame;

class FrameMemory {
 public:
  // The one pool of the process, built on first use.
  static FrameMemory& getInstance();

  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;

  // A buffer of exactly this many bytes: the last returned one of that size,
  // or a new one. Throws std::bad_alloc when the heap is exhausted.
  void* getBuffer(unsigned int bytes);
  float* getFloatBuffer(unsigned int count);
  unsigned char* getUcharBuffer(unsigned int count);

  // Puts a buffer back on the free list of its size. Null is ignored. An
  // address this pool did not hand out throws std::out_of_range, and a buffer
  // that is already free throws std::logic_error (it would otherwise be handed
  // out twice); neither changes anything.
  void returnBuffer(void* buffer);

  // Takes a shared lock on the frame's use lock (which keeps its data from
  // being minimised while held), moves the frame to the front of the active
  // list and returns the lock.
  std::shared_lock<FrameUseLock> activateFrame(Frame* frame);

  // Takes the frame off the active list and waits until nobody holds its data,
  // then minimises it. The wait happens outside the list lock, so a thread that
  // holds the frame's data can still activate other frames meanwhile.
  void deactivateFrame(Frame* frame);

  // Minimises the least recently activated frames until at most
  // maxLoopClosureCandidates + 20 stay active. A frame in use is retried once;
  // if it is still in use, pruning stops for this call.
  void pruneActiveFrames();

  // Frees every buffer on a free list and forgets the active frames (the
  // frames themselves are not touched). Buffers still handed out stay known,
  // so they can be returned later.
  void releaseBuffes();

  // Inspection, for diagnostics and tests.
  std::size_t activeFrameCount();
  std::size_t freeBufferCount(unsigned int bytes);
  bool ownsBuffer(const void* buffer);

 private:
  FrameMemory() = default;
  ~FrameMemory();

  // Called with poolLock held.
  void* allocateBuffer(unsigned int bytes);

  std::mutex poolLock;  // guards sizeOfBuffer and freeBuffersBySize
  struct BufferRecord {
    unsigned int bytes;
    bool isFree;
  };
  std::unordered_map<void*, BufferRecord> sizeOfBuffer;
  std::unordered_map<unsigned int, std::vector<void*>> freeBuffersBySize;

  std::mutex activeListLock;  // guards activeList and every frame's inActiveList
  std::list<Frame*> activeList;
};

}  // namespace velan

/*
 * Both methods hold the lock for all their work, so a code raised during a hand-over joins the end
 * of the queue and none is handed out twice.
 */
#include "plugin/EventQueue.h"

#include <algorithm>

#include "kestor/NativePlugin.h"

namespace ormo::slam {

void EventQueue::add(int code) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  pending.push_back(code);
}

void EventQueue::handOver(int* out) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  // With fewer codes pending than the maximum, the rest of out stays untouched.
  const std::size_t count = std::min<std::size_t>(pending.size(), kestor::kMaxEventsPerFrame);
  if (out) std::copy_n(pending.begin(), count, out);
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace ormo::slam

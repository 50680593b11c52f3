// A first-in first-out buffer of stamped entries shared between an image
// source and its consumer.
#pragma once

#include <deque>
#include <mutex>

namespace velan {

template <typename T>
class NotifyBuffer {
 public:
  int size() {
    std::lock_guard<std::recursive_mutex> lock(bufferMutex_);
    return static_cast<int>(entries_.size());
  }

 private:
  std::recursive_mutex bufferMutex_;
  std::deque<T> entries_;
};

}  // namespace velan

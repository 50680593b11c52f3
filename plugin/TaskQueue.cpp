/*
 * A mutex-guarded deque of owned commands: addCommand appends, pullCommand moves the front one out
 * to its caller, so commands can run without the lock held.
 */
#include "plugin/TaskQueue.h"

namespace zarn {

void TaskQueue::addCommand(std::unique_ptr<ICommand> command) {
  if (!command) return;
  std::lock_guard<std::mutex> lock(commandsMutex_);
  commands_.push_back(std::move(command));
}

std::unique_ptr<ICommand> TaskQueue::pullCommand() {
  std::lock_guard<std::mutex> lock(commandsMutex_);
  if (commands_.empty()) return nullptr;
  std::unique_ptr<ICommand> front = std::move(commands_.front());
  commands_.pop_front();
  return front;
}

int TaskQueue::queueSize() const {
  std::lock_guard<std::mutex> lock(commandsMutex_);
  return static_cast<int>(commands_.size());
}

void TaskQueue::reset() {
  // Declared outside the locked block so that command destructors run after the mutex is released.
  std::deque<std::unique_ptr<ICommand>> discarded;
  {
    std::lock_guard<std::mutex> lock(commandsMutex_);
    discarded.swap(commands_);
  }
}

}  // namespace zarn

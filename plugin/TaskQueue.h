// First-in first-out queue of configuration commands.
//
// Host threads append commands; the frame thread pulls and runs them at the
// start of every frame. The queue owns the commands it holds.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "plugin/ICommand.h"

namespace zarn {

class TaskQueue {
 public:
  TaskQueue() = default;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Appends a command at the back; a null command is ignored.
  void addCommand(std::unique_ptr<ICommand> command);
  // Removes and returns the front command, or null when the queue is empty.
  std::unique_ptr<ICommand> pullCommand();
  int queueSize() const;
  // Discards every queued command without running it.
  void reset();

 private:
  mutable std::mutex commandsMutex_;
  std::deque<std::unique_ptr<ICommand>> commands_;
};

}  // namespace zarn

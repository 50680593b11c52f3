// A configuration request queued by a host thread and run on the frame thread.
#pragma once

namespace zarn {

class ICommand {
 public:
  virtual ~ICommand() = default;
  virtual void execute() = 0;
};

}  // namespace zarn

// The coordinator's pending event codes, in the order they were raised.
//
// The frame road, the marker search task and host threads raise codes; the
// frame road hands them to the host with every frame.
#pragma once

#include <mutex>
#include <vector>

namespace ormo::slam {

class EventQueue {
 public:
  void add(int code);
  // Writes up to kestor::kMaxEventsPerFrame pending codes into out (when it is
  // not null) and drops them; the rest wait for the next call.
  void handOver(int* out);

 private:
  std::mutex eventsMutex;  // guards pending
  std::vector<int> pending;
};

}  // namespace ormo::slam

// Lets tests fill a keyframe graph's lists directly, to set up the states the
// graph's operations read, without going through an engine.
#pragma once

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "slam/frames/Frame.h"
#include "slam/backend/KeyFrameGraph.h"

namespace velan {

struct KeyFrameGraphTestAccess {
  // Appends to the keyframe list with the index the list gives it.
  static void list(KeyFrameGraph& graph, Frame* keyframe) {
    std::unique_lock<std::shared_mutex> lock(graph.keyframesAllMutex);
    keyframe->keyframeIndex = static_cast<int>(graph.keyframesAll.size());
    graph.keyframesAll.push_back(keyframe);
  }
  // Empties the keyframe list (the frames belong to the test).
  static void clearList(KeyFrameGraph& graph) {
    std::unique_lock<std::shared_mutex> lock(graph.keyframesAllMutex);
    graph.keyframesAll.clear();
  }
  static std::deque<Frame*>& retrackQueue(KeyFrameGraph& graph) { return graph.retrackQueue; }
};

}  // namespace velan

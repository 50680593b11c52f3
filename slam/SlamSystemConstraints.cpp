// Constraint search and pose-graph optimisation.
//
// Stand-in for the constraint search: this build measures no Sim(3)
// constraints between keyframes. A finished keyframe enters the pose graph
// as a vertex (the first one fixed) and the optimisation thread moves the
// buffered vertices into the graph; with no edge the optimiser runs no
// iteration and the keyframe poses stay what tracking made them. The
// candidate search, the two-way Sim(3) tests, re-tracking of older keyframes
// and the fallback parent constraint come with the loop-closure work and
// replace findConstraintsForNewKeyFrames, retrackOlderKeyframe and
// fullReConstraintTrack.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "slam/EdgeSim3.h"
#include "slam/Frame.h"
#include "slam/FramePoseStruct.h"
#include "slam/KeyFrameGraph.h"
#include "slam/SlamSystem.h"
#include "slam/VertexSim3.h"

namespace velan {

int SlamSystem::findConstraintsForNewKeyFrames(Frame* newKeyFrame, bool, bool, float) {
  std::lock_guard<std::mutex> lock(newConstraintMutex);
  keyFrameGraph->addKeyFrame(newKeyFrame);
  newConstraintAdded = true;
  newConstraintSignal.notify_all();
  return 0;
}

bool SlamSystem::retrackOlderKeyframe(int&) { return false; }

int SlamSystem::fullReConstraintTrack() { return 0; }

bool SlamSystem::optimizationIteration(int iterations, float minChange) {
  const auto start = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> graphLock(poseGraphMutex);
  {
    std::lock_guard<std::mutex> lock(newConstraintMutex);
    keyFrameGraph->addElementsFromBuffer();
  }
  const int done = keyFrameGraph->optimize(iterations);

  float maxChange = 0;
  {
    std::shared_lock<std::shared_mutex> consistency(poseConsistencyMutex);
    keyFrameGraph->forEachKeyframe([&maxChange](Frame* keyframe) {
      keyframe->constraintErrorSum = 0;
      keyframe->constraintCount = 0;
      FramePoseStruct* record = keyframe->pose;
      if (!record->inPoseGraph) return;
      const VertexSim3* vertex = static_cast<const VertexSim3*>(record->vertex);
      const Sim3 estimate = vertex->estimate();
      const Eigen::Matrix<float, 7, 1> change = (estimate * record->getCamToWorld().inverse()).log().cast<float>();
      for (int k = 0; k < 7; ++k) maxChange = std::max(maxChange, std::fabs(change[k]));
      record->setPoseGraphOptResult(estimate);
      for (const g2o::OptimizableGraph::Edge* edge : vertex->edges()) {
        keyframe->constraintErrorSum += static_cast<float>(edge->chi2());
        keyframe->constraintCount += 1;
      }
    });
    unmergedOptimizationResult = true;
  }

  const float ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard<std::mutex> timing(timingMutex);
    msOptimizationIteration = 0.9f * msOptimizationIteration + 0.1f * ms;
    ++nOptimizationIteration;
  }
  return done == iterations && maxChange > minChange;
}

void SlamSystem::optimizeGraph() {
  {
    std::lock_guard<std::mutex> graphLock(poseGraphMutex);
    keyFrameGraph->optimize(1000);
  }
  mergeOptimizationOffset();
}

}  // namespace velan

// The engine's map: the finished keyframes, the pose record of every tracked
// frame, the Sim(3) constraints between keyframes and the pose graph over
// them.
//
// Who does what:
// - the frame thread registers each tracked frame's pose record (addFrame)
//   and remembers each new keyframe (rememberKeyframe);
// - the mapping thread lists finished keyframes (listKeyframe) and forgets
//   discarded ones (forgetKeyframe);
// - the constraint-search thread gives keyframes their vertex (addKeyFrame)
//   and constraints their edge (insertConstraint), into the two buffers;
// - the optimisation thread moves the buffers into the pose graph
//   (addElementsFromBuffer) and optimises it (optimize).
//
// Locks: the graph guards its lists itself, each with its own reader-writer
// lock (writers exclusive, readers shared), and no caller ever takes them.
// The buffers and the pose graph have no lock of their own: the engine
// serialises them with its new-constraint and pose-graph locks.
//
// Ownership: the id map owns the keyframes; the graph owns the pose records
// and the constraint records; the pose graph owns every vertex and edge
// added to it.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <g2o/core/sparse_optimizer.h>
#include <opencv2/core.hpp>

#include "slam/backend/KFConstraintStruct.h"
#include "sophus/sim3.hpp"

namespace velan {

class Frame;
class FramePoseStruct;

class KeyFrameGraph {
 public:
  // Builds the empty graph with its solver chain: Levenberg-Marquardt over a
  // 7x3 block solver over CSparse Cholesky with block ordering.
  KeyFrameGraph();
  ~KeyFrameGraph();
  KeyFrameGraph(const KeyFrameGraph&) = delete;
  KeyFrameGraph& operator=(const KeyFrameGraph&) = delete;

  // --- Frame poses -----------------------------------------------------------

  // Takes ownership of the frame's pose record and appends it to the list of
  // frame poses.
  void addFrame(Frame* frame);
  // Pose record of the last registered frame; null while there is none.
  FramePoseStruct* lastFramePose();
  // The pose records of every registered frame, in registration order (the
  // graph keeps them as long as it lives).
  std::vector<FramePoseStruct*> framePoses();

  // --- Keyframes -------------------------------------------------------------

  // Keeps the keyframe alive under its id until it is forgotten.
  void rememberKeyframe(std::shared_ptr<Frame> keyframe);
  // The keyframe kept under that id; null when there is none.
  std::shared_ptr<Frame> findKeyframe(int id);
  // Appends a finished keyframe to the keyframe list unless it is listed
  // already: sets its keyframeIndex and counts it and its points. Returns
  // the list's length after the call.
  int listKeyframe(Frame* keyframe);
  // Drops a keyframe that never entered the list: the pose records of frames
  // tracked on it lose their parent, and the graph lets go of it.
  void forgetKeyframe(const Frame& keyframe);
  // Number of listed keyframes.
  int keyframeCount();
  // Copy of the keyframe list, in the order the keyframes were finished.
  std::vector<Frame*> keyframes();
  // Calls visit(Frame*) for every listed keyframe while the list cannot grow.
  template <typename Visit>
  void forEachKeyframe(Visit visit) {
    std::shared_lock<std::shared_mutex> lock(keyframesAllMutex);
    for (Frame* keyframe : keyframesAll) visit(keyframe);
  }
  // Sum of the valid inverse-depth counts of the listed keyframes, and their count.
  int getPointTotal();
  int getKeyframeTotal();

  // --- Pose graph (serialised by the engine's locks) ---------------------------

  // Gives a keyframe its pose-graph vertex (fixed for the first keyframe,
  // which has no tracking parent) and buffers it; a keyframe that has a vertex
  // already is ignored.
  void addKeyFrame(Frame* keyframe);
  // Takes the constraint, gives it its edge, buffers it, links the two
  // keyframes as neighbours and appends it to the list of constraints.
  // Returns the record, which the graph keeps.
  KFConstraintStruct* insertConstraint(std::unique_ptr<KFConstraintStruct> constraint);
  // Moves the buffered vertices (into the retrack queue too) and edges into
  // the pose graph; true when anything moved.
  bool addElementsFromBuffer();
  // Optimises with the given iteration count; 0 without any edge.
  int optimize(int iterations);
  const g2o::SparseOptimizer& getPoseGraph() const { return poseGraph; }
  std::size_t bufferedKeyframeCount() const { return newKeyframeBuffer.size(); }
  std::size_t bufferedConstraintCount() const { return newConstraintBuffer.size(); }
  int getConstraintTotal() const { return constraintTotal; }
  // Calls visit(const KFConstraintStruct&) for every constraint while the list cannot grow.
  template <typename Visit>
  void forEachConstraint(Visit visit) {
    std::shared_lock<std::shared_mutex> lock(constraintsAllMutex);
    for (const std::unique_ptr<KFConstraintStruct>& constraint : constraintsAll) visit(*constraint);
  }
  // Copy of the keyframes in the order they entered the pose graph.
  std::deque<Frame*> retrackQueueCopy();

  // Hop distances over the neighbour sets from startKeyframe; entries of the
  // map that the search does not lower are kept.
  void calculateGraphDistancesToFrame(Frame* startKeyframe, std::unordered_map<Frame*, int>* distanceMap);

  // --- Keyframe extraction ---------------------------------------------------

  // Extracts the last listed keyframe into the lastKF members; needs at least
  // 6 keyframes ("keyframe is 0") and the list's shared lock at once
  // ("\tkeyframesAllMutex is locked"), else false and nothing changes.
  bool getDataFromLastKeyFrame();
  cv::Mat getDepthMap() const { return lastKFDepthMap.clone(); }
  // The same extraction for any keyframe, into the caller's variables, without a lock.
  void getKeyframeDataOutput(Frame* keyframe, cv::Mat& depthMap, std::vector<cv::Point3f>& pointColors,
                             std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose);
  // The extraction of the keyframe at that list index (offered with no caller).
  void getDataFromKeyframe(int index, cv::Mat& depthMap, std::vector<cv::Point3f>& pointColors,
                           std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose);
  // 8-bit image of the keyframe at that list index, colour when it has three
  // channels (offered with no caller).
  void getKeyframe(int index, cv::Mat& image);

  // Debug dumps (offered with no caller); they write only below the given folder.
  void storeDepthMap(const std::string& folder, const std::vector<std::string>& ignored);
  void dumpMap(const std::string& folder);

  // Test hook: the keyframe list stays locked for writing until the result goes.
  std::unique_lock<std::shared_mutex> holdKeyframeListForTest() {
    return std::unique_lock<std::shared_mutex>(keyframesAllMutex);
  }

  // Written by getDataFromLastKeyFrame for its caller, who reads them next.
  std::vector<cv::Point3f> lastKFPointColors;
  std::vector<cv::Point3f> lastKFPixelColors;
  Sophus::Sim3Group<float> lastKFPose;
  cv::Mat lastKFDepthMap;
  cv::Mat lastKFImage;

  // --- Shared reads for the constraint search, keyframe search and relocaliser

  // Copy of the keyframe's neighbour set, taken under neighboursMutex (which
  // insertConstraint holds while it links keyframes).
  std::vector<Frame*> neighboursOf(Frame* keyframe);
  // One of the oldest third of the retrack queue, moved to its back, when the
  // queue holds more than minimumQueued keyframes; else null. queuedCount
  // receives the queue's size.
  Frame* takeRetrackCandidate(std::size_t minimumQueued, int& queuedCount);

 private:
  // Tests fill the keyframe list and the retrack queue directly.
  friend struct KeyFrameGraphTestAccess;

  std::shared_mutex keyframesAllMutex;  // keyframesAll, pointTotal, keyframeTotal
  std::vector<Frame*> keyframesAll;
  int pointTotal = 0;
  int keyframeTotal = 0;

  std::shared_mutex keyframeIdMapMutex;  // keyframeIdMap
  std::unordered_map<int, std::shared_ptr<Frame>> keyframeIdMap;

  std::shared_mutex constraintsAllMutex;  // constraintsAll
  std::vector<std::unique_ptr<KFConstraintStruct>> constraintsAll;

  std::shared_mutex framePosesAllMutex;  // framePosesAll
  std::vector<std::unique_ptr<FramePoseStruct>> framePosesAll;

  // Guards the keyframes' neighbour sets against readers on other threads.
  std::mutex neighboursMutex;

  std::mutex retrackQueueMutex;  // retrackQueue
  std::deque<Frame*> retrackQueue;

  g2o::SparseOptimizer poseGraph;
  std::vector<Frame*> newKeyframeBuffer;
  std::vector<KFConstraintStruct*> newConstraintBuffer;
  int constraintTotal = 0;
  int nextEdgeId = 0;
};

}  // namespace velan

// The engine's map: the finished keyframes, the pose record of every tracked
// frame, the Sim(3) constraints between keyframes and the pose graph over
// them.
//
// Who writes what:
// - the frame thread registers each tracked frame's pose record (addFrame);
// - the mapping thread appends finished keyframes to keyframesAll (under
//   keyframesAllMutex, exclusively) and inserts them into keyframeIdMap;
// - the constraint-search thread gives keyframes their vertex (addKeyFrame)
//   and constraints their edge (insertConstraint), into the two buffers;
// - the optimisation thread moves the buffers into poseGraph
//   (addElementsFromBuffer) and optimises it (optimize).
// The buffers and poseGraph have no lock of their own: the engine serialises
// them with its new-constraint and pose-graph locks. Every list with a
// reader-writer lock is written under the exclusive lock and read under the
// shared one.
//
// Ownership: keyframeIdMap owns the keyframes; framePosesAll owns the pose
// records; poseGraph owns every vertex and edge added to it, and the graph
// owns every constraint record (released once, at destruction).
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

#include "slam/KFConstraintStruct.h"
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

  // Takes ownership of the frame's pose record and appends it to framePosesAll.
  void addFrame(Frame* frame);
  // Gives a keyframe its pose-graph vertex (fixed for the first keyframe,
  // which has no tracking parent) and buffers it; a keyframe that has a vertex
  // already is ignored.
  void addKeyFrame(Frame* keyframe);
  // Gives a constraint its edge, buffers it, links the two keyframes as
  // neighbours and appends the record to constraintsAll.
  void insertConstraint(KFConstraintStruct* constraint);
  // Moves the buffered vertices (into the retrack queue too) and edges into
  // poseGraph; true when anything moved.
  bool addElementsFromBuffer();
  // Optimises with the given iteration count; 0 without any edge.
  int optimize(int iterations);

  // Hop distances over the neighbour sets from startKeyframe; entries of the
  // map that the search does not lower are kept.
  void calculateGraphDistancesToFrame(Frame* startKeyframe, std::unordered_map<Frame*, int>* distanceMap);

  // Extracts the last listed keyframe into the lastKF members; needs at least
  // 6 keyframes ("keyframe is 0") and the list's shared lock at once
  // ("\tkeyframesAllMutex is locked"), else false and nothing changes.
  bool getDataFromLastKeyFrame();
  cv::Mat getDepthMap() const { return lastKFDepthMap.clone(); }
  // The same extraction for any keyframe, into the caller's variables, without a lock.
  void getKeyframeDataOutput(Frame* keyframe, cv::Mat& depthMap, std::vector<cv::Point3f>& pointColors,
                             std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose);
  // The extraction of the keyframe at that list index, under the list's shared lock.
  void getDataFromKeyframe(int index, cv::Mat& depthMap, std::vector<cv::Point3f>& pointColors,
                           std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose);
  // 8-bit image of the keyframe at that list index (colour when it has three channels).
  void getKeyframe(int index, cv::Mat& image);

  // Debug dumps; they write only below the given folder.
  void storeDepthMap(const std::string& folder, const std::vector<std::string>& ignored);
  void dumpMap(const std::string& folder);

  // --- Shared reads for the constraint search, keyframe search and relocaliser

  // Copy of keyframesAll, taken under its shared lock.
  std::vector<Frame*> listedKeyframes();
  // Copy of the keyframe's neighbour set, taken under neighboursMutex (which
  // insertConstraint holds while it links keyframes).
  std::vector<Frame*> neighboursOf(Frame* keyframe);
  // One of the oldest third of the retrack queue, moved to its back, when the
  // queue holds more than minimumQueued keyframes; else null. queuedCount
  // receives the queue's size.
  Frame* takeRetrackCandidate(std::size_t minimumQueued, int& queuedCount);

  int pointTotal = 0;
  int constraintTotal = 0;
  int keyframeTotal = 0;

  std::shared_mutex keyframesAllMutex;
  std::vector<Frame*> keyframesAll;

  std::shared_mutex keyframeIdMapMutex;
  std::unordered_map<int, std::shared_ptr<Frame>> keyframeIdMap;

  std::shared_mutex constraintsAllMutex;
  std::vector<KFConstraintStruct*> constraintsAll;

  std::shared_mutex framePosesAllMutex;
  std::vector<FramePoseStruct*> framePosesAll;

  // Guards the keyframes' neighbour sets against readers on other threads.
  std::mutex neighboursMutex;

  std::mutex retrackQueueMutex;
  std::deque<Frame*> retrackQueue;

  g2o::SparseOptimizer poseGraph;
  std::vector<Frame*> newKeyframeBuffer;
  std::vector<KFConstraintStruct*> newConstraintBuffer;

  std::vector<cv::Point3f> lastKFPointColors;
  std::vector<cv::Point3f> lastKFPixelColors;
  int nextEdgeId = 0;
  Sophus::Sim3Group<float> lastKFPose;
  cv::Mat lastKFDepthMap;
  cv::Mat lastKFImage;
};

}  // namespace velan

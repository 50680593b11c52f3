/*
 * Holds the map's keyframes, frame pose records and Sim(3) constraints, and optimises the keyframe
 * poses with g2o. addKeyFrame and insertConstraint create vertices and edges but only buffer them;
 * addElementsFromBuffer moves them into the pose graph, where optimize can use them. A keyframe
 * must have its vertex before a constraint names it. The lists, the id map and the retrack queue
 * have mutexes of their own, while the two buffers are used here without one, so callers must not
 * fill and empty them at the same time. Other methods copy state out for callers or write the map
 * to files.
 */
#include "slam/backend/KeyFrameGraph.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include <g2o/core/block_solver.h>
#include <g2o/core/optimization_algorithm_levenberg.h>
#include <g2o/core/robust_kernel.h>
#include <g2o/solvers/linear_solver_csparse.h>
#include <opencv2/imgcodecs.hpp>

#include "slam/backend/EdgeSim3.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/output/PlotUtils.h"
#include "slam/output/VelOutput3DWrapper.h"
#include "slam/backend/VertexSim3.h"
#include "kestor/Console.h"
#include "vision/zarn/Log.h"

namespace velan {

KFConstraintStruct::~KFConstraintStruct() {
  if (edge != nullptr)
    delete edge;  // the edge destroys its robust kernel
  else
    delete robustKernel;
}

KeyFrameGraph::KeyFrameGraph() {
  using PoseLinearSolver = g2o::LinearSolverCSparse<g2o::BlockSolver_7_3::PoseMatrixType>;
  auto linearSolver = std::make_unique<PoseLinearSolver>();
  linearSolver->setBlockOrdering(true);
  linearSolver->setWriteDebug(true);
  auto* algorithm = new g2o::OptimizationAlgorithmLevenberg(std::make_unique<g2o::BlockSolver_7_3>(std::move(linearSolver)));
  algorithm->setWriteDebug(true);
  poseGraph.setAlgorithm(algorithm);
  poseGraph.setVerbose(false);
}

KeyFrameGraph::~KeyFrameGraph() {
  // Every record is released once. An edge that reached the pose graph
  // belongs to it; an edge still buffered (or refused by the graph) goes
  // with its record.
  for (const std::unique_ptr<KFConstraintStruct>& constraint : constraintsAll) {
    if (constraint->edge != nullptr && constraint->edge->graph() != nullptr) {
      // Both pointers have to go: with only the edge cleared, the record's destructor would take
      // its other branch and delete a kernel that the edge still owns.
      constraint->edge = nullptr;
      constraint->robustKernel = nullptr;
    }
  }
  newConstraintBuffer.clear();
  constraintsAll.clear();

  // Vertices of keyframes still buffered never reached the pose graph.
  for (Frame* keyframe : newKeyframeBuffer) {
    // The buffer holds plain pointers, so this has to run before keyframeIdMap is cleared below,
    // which may release the last reference to a keyframe.
    FramePoseStruct* record = keyframe->pose;
    if (record != nullptr && record->vertex != nullptr && record->vertex->graph() == nullptr) {
      delete record->vertex;
      record->vertex = nullptr;
    }
  }
  newKeyframeBuffer.clear();

  if (!keyframesAll.empty()) {
    zarn::printLine("keyframesAll > 0, will be cleaned");
    keyframesAll.clear();
  }
  retrackQueue.clear();
  keyframeIdMap.clear();

  // A frame that outlives the graph must not point at its record any more.
  for (const std::unique_ptr<FramePoseStruct>& record : framePosesAll)
    if (record->frame != nullptr) record->frame->pose = nullptr;
  framePosesAll.clear();
  // poseGraph destroys its vertices and edges with itself.
}

// Hands the frame's pose record over to the graph, which deletes it from then on. A frame must be
// added only once, since a second unique_ptr to the same record would delete it twice.
void KeyFrameGraph::addFrame(Frame* frame) {
  frame->pose->ownedByGraph = true;
  std::unique_lock<std::shared_mutex> lock(framePosesAllMutex);
  framePosesAll.emplace_back(frame->pose);
}

FramePoseStruct* KeyFrameGraph::lastFramePose() {
  std::shared_lock<std::shared_mutex> lock(framePosesAllMutex);
  return framePosesAll.empty() ? nullptr : framePosesAll.back().get();
}

// Copies the pointers so that the caller can walk them without holding the lock. The records sit
// on the heap and keep their addresses when the list grows.
std::vector<FramePoseStruct*> KeyFrameGraph::framePoses() {
  std::shared_lock<std::shared_mutex> lock(framePosesAllMutex);
  std::vector<FramePoseStruct*> records;
  records.reserve(framePosesAll.size());
  for (const std::unique_ptr<FramePoseStruct>& record : framePosesAll) records.push_back(record.get());
  return records;
}

void KeyFrameGraph::rememberKeyframe(std::shared_ptr<Frame> keyframe) {
  const int id = keyframe->id();
  std::unique_lock<std::shared_mutex> lock(keyframeIdMapMutex);
  // emplace leaves an existing entry alone, so a second keyframe with the same id does not replace
  // the first.
  keyframeIdMap.emplace(id, std::move(keyframe));
}

std::shared_ptr<Frame> KeyFrameGraph::findKeyframe(int id) {
  std::shared_lock<std::shared_mutex> lock(keyframeIdMapMutex);
  const auto entry = keyframeIdMap.find(id);
  return entry != keyframeIdMap.end() ? entry->second : nullptr;
}

int KeyFrameGraph::listKeyframe(Frame* keyframe) {
  std::unique_lock<std::shared_mutex> lock(keyframesAllMutex);
  // A negative index marks a keyframe as not listed, which makes repeated calls harmless: its
  // points are counted once, with the number valid at that moment. The index is the keyframe's
  // position in the list, so entries must not be removed or reordered. The list size is returned
  // in either case.
  if (keyframe->keyframeIndex < 0) {
    keyframe->keyframeIndex = static_cast<int>(keyframesAll.size());
    keyframesAll.push_back(keyframe);
    pointTotal += keyframe->validIdepthCount();
    ++keyframeTotal;
  }
  return static_cast<int>(keyframesAll.size());
}

void KeyFrameGraph::forgetKeyframe(const Frame& keyframe) {
  {
    std::unique_lock<std::shared_mutex> lock(framePosesAllMutex);
    // Children find their parent by frame id. They lose the link but keep their last toParent
    // transform, and this happens before the map lets go of the keyframe.
    for (const std::unique_ptr<FramePoseStruct>& record : framePosesAll) {
      if (record->parentPose != nullptr && record->parentPose->frameId == keyframe.id())
        record->setParent(nullptr, record->toParent);
    }
  }
  std::unique_lock<std::shared_mutex> lock(keyframeIdMapMutex);
  // This may drop the last reference and destroy the keyframe passed in, so nothing may read it
  // afterwards.
  keyframeIdMap.erase(keyframe.id());
}

int KeyFrameGraph::keyframeCount() {
  std::shared_lock<std::shared_mutex> lock(keyframesAllMutex);
  return static_cast<int>(keyframesAll.size());
}

std::vector<Frame*> KeyFrameGraph::keyframes() {
  std::shared_lock<std::shared_mutex> lock(keyframesAllMutex);
  return keyframesAll;
}

int KeyFrameGraph::getPointTotal() {
  std::shared_lock<std::shared_mutex> lock(keyframesAllMutex);
  return pointTotal;
}

int KeyFrameGraph::getKeyframeTotal() {
  std::shared_lock<std::shared_mutex> lock(keyframesAllMutex);
  return keyframeTotal;
}

std::deque<Frame*> KeyFrameGraph::retrackQueueCopy() {
  std::lock_guard<std::mutex> lock(retrackQueueMutex);
  return retrackQueue;
}

void KeyFrameGraph::addKeyFrame(Frame* keyframe) {
  FramePoseStruct* record = keyframe->pose;
  // A keyframe that already has a vertex is left alone, so it enters the buffer only once.
  if (record->vertex != nullptr) return;
  auto* vertex = new VertexSim3();
  vertex->setId(keyframe->id());
  // A keyframe without a parent is held fixed. Relative constraints alone leave the position,
  // rotation and scale of the whole map open, and a fixed vertex pins them down.
  vertex->setFixed(record->parentPose == nullptr);
  vertex->setEstimate(record->getCamToWorld());
  vertex->setMarginalized(false);
  record->vertex = vertex;
  newKeyframeBuffer.push_back(keyframe);
}

KFConstraintStruct* KeyFrameGraph::insertConstraint(std::unique_ptr<KFConstraintStruct> owned) {
  KFConstraintStruct* constraint = owned.get();
  auto* edge = new EdgeSim3();
  edge->setId(nextEdgeId++);
  ++constraintTotal;
  edge->setMeasurement(constraint->relativePose);
  edge->setInformation(constraint->information);
  // The edge owns the kernel from here on. Once the record also points to the edge, its destructor
  // deletes the edge and no longer the kernel directly.
  edge->setRobustKernel(constraint->robustKernel);
  // Both vertex pointers are read here, so addKeyFrame must have run for the two keyframes, though
  // they may still be waiting in the buffer.
  edge->setVertex(0, constraint->firstKeyframe->pose->vertex);
  edge->setVertex(1, constraint->secondKeyframe->pose->vertex);
  constraint->edge = edge;
  newConstraintBuffer.push_back(constraint);

  {
    std::lock_guard<std::mutex> neighbours(neighboursMutex);
    // The link is entered on both sides, so that a walk over neighbours can cross it from either
    // end.
    constraint->firstKeyframe->neighbourKeyframes.insert(constraint->secondKeyframe);
    constraint->secondKeyframe->neighbourKeyframes.insert(constraint->firstKeyframe);
  }

  std::unique_lock<std::shared_mutex> lock(constraintsAllMutex);
  // The index is taken under the same lock as the append, which keeps it equal to the record's
  // position. The returned pointer stays valid after the move because only ownership changes
  // hands.
  constraint->listIndex = static_cast<int>(constraintsAll.size());
  constraintsAll.push_back(std::move(owned));
  return constraint;
}

bool KeyFrameGraph::addElementsFromBuffer() {
  // Noted before the buffers are emptied, as the result tells the caller whether there was
  // anything to move.
  const bool moved = !newKeyframeBuffer.empty() || !newConstraintBuffer.empty();
  {
    std::lock_guard<std::mutex> lock(retrackQueueMutex);
    for (Frame* keyframe : newKeyframeBuffer) {
      // Vertices go in before the edges that join them. Setting inPoseGraph afterwards is what
      // lets isEligible accept the keyframe as a constraint candidate.
      poseGraph.addVertex(keyframe->pose->vertex);
      keyframe->pose->inPoseGraph = true;
      retrackQueue.push_back(keyframe);
    }
  }
  newKeyframeBuffer.clear();
  // An edge the graph refuses stays with its record (see the destructor).
  for (KFConstraintStruct* constraint : newConstraintBuffer) poseGraph.addEdge(constraint->edge);
  newConstraintBuffer.clear();
  return moved;
}

int KeyFrameGraph::optimize(int iterations) {
  if (poseGraph.edges().empty()) return 0;
  poseGraph.setVerbose(false);
  // Elements may have been added since the last run, so the active set is rebuilt each time, from
  // the edges at level 0. Without edges the method has already returned 0.
  poseGraph.initializeOptimization(0);
  return poseGraph.optimize(iterations, false);
}

// Walks outwards from the start keyframe, nearest first, counting one per link. In a chain A, B, C
// started at A, the distances are 0, 1 and 2; keyframes that cannot be reached get no entry. The
// map may hold entries beforehand: larger distances are lowered, while equal or smaller ones stay
// and are not walked from again.
void KeyFrameGraph::calculateGraphDistancesToFrame(Frame* startKeyframe,
                                                   std::unordered_map<Frame*, int>* distanceMap) {
  (*distanceMap)[startKeyframe] = 0;
  // Ordered by distance; among equal distances the entry inserted first comes first.
  std::multimap<int, Frame*> queue;
  queue.emplace(0, startKeyframe);
  while (!queue.empty()) {
    const auto first = queue.begin();
    const int distance = first->first;
    Frame* keyframe = first->second;
    queue.erase(first);

    const auto known = distanceMap->find(keyframe);
    // Lowering a distance queues the keyframe again but leaves its older entry in the queue. That
    // entry is recognised here by its larger distance and skipped.
    if (known != distanceMap->end() && known->second < distance) continue;

    for (Frame* neighbour : keyframe->neighbourKeyframes) {
      const int d = distance + 1;
      const auto entry = distanceMap->find(neighbour);
      if (entry == distanceMap->end()) {
        distanceMap->emplace(neighbour, d);
        queue.emplace(d, neighbour);
      } else if (entry->second > d) {
        entry->second = d;
        queue.emplace(d, neighbour);
      }
    }
  }
}

void KeyFrameGraph::getKeyframeDataOutput(Frame* keyframe, cv::Mat& depthMap, std::vector<cv::Point3f>& pointColors,
                                          std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose) {
  VelOutput3DWrapper extractor;
  pose = keyframe->pose->getCamToWorld().cast<float>();
  // Publishing fills the local extractor, so the colours and the depth map can only be read after
  // this call.
  extractor.publishKeyFrameOnLevel(keyframe, 0, false);
  pointColors = extractor.getRgbColors();
  pixelColors = extractor.pixelColors;
  depthMap = extractor.getDepthMap();
}

bool KeyFrameGraph::getDataFromLastKeyFrame() {
  // Gives up at once instead of waiting when the list is locked for writing. On either early
  // return the lastKF fields keep their previous contents.
  std::shared_lock<std::shared_mutex> lock(keyframesAllMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    zarn::printLine("\tkeyframesAllMutex is locked");
    return false;
  }
  if (keyframesAll.size() < 6) {
    zarn::printLine("keyframe is 0");
    return false;
  }
  Frame* keyframe = keyframesAll.back();
  getKeyframeDataOutput(keyframe, lastKFDepthMap, lastKFPointColors, lastKFPixelColors, lastKFPose);
  auto useLock = keyframe->getActiveLock();
  const float* grey = keyframe->image(0);
  // The cv::Mat only wraps the frame's own buffer. The clone gives the stored image its own
  // memory, which stays valid after the active lock is released.
  lastKFImage = cv::Mat(keyframe->height(0), keyframe->width(0), CV_32FC1, const_cast<float*>(grey)).clone();
  return true;
}

void KeyFrameGraph::getDataFromKeyframe(int index, cv::Mat& depthMap, std::vector<cv::Point3f>& pointColors,
                                        std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose) {
  std::shared_lock<std::shared_mutex> lock(keyframesAllMutex);
  // at() throws std::out_of_range for an index past the end. A negative index becomes a very large
  // unsigned number and throws as well.
  getKeyframeDataOutput(keyframesAll.at(static_cast<std::size_t>(index)), depthMap, pointColors, pixelColors, pose);
}

void KeyFrameGraph::getKeyframe(int index, cv::Mat& image) {
  std::shared_lock<std::shared_mutex> lock(keyframesAllMutex);
  Frame* keyframe = keyframesAll.at(static_cast<std::size_t>(index));
  auto useLock = keyframe->getActiveLock();
  cv::Mat eightBit;
  // Colour is used only when the frame has three channels and an RGB buffer; otherwise the grey
  // image is returned, so callers must handle both types. The conversion keeps the scale and
  // saturates: 300 becomes 255 and -3 becomes 0.
  if (keyframe->channels() == 3 && keyframe->imageRGB() != nullptr) {
    cv::Mat(keyframe->height(0), keyframe->width(0), CV_32FC3, const_cast<float*>(keyframe->imageRGB()))
        .convertTo(eightBit, CV_8UC3, 1, 0);
  } else {
    cv::Mat(keyframe->height(0), keyframe->width(0), CV_32FC1, const_cast<float*>(keyframe->image(0)))
        .convertTo(eightBit, CV_8UC1, 1, 0);
  }
  image = eightBit.clone();
}

void KeyFrameGraph::storeDepthMap(const std::string& folder, const std::vector<std::string>&) {
  std::shared_lock<std::shared_mutex> lock(keyframesAllMutex);
  // The folder is joined without a separator here and must end in one, unlike in dumpMap. Neither
  // the stream nor cv::imwrite creates directories, so the folder and its depth subfolder must
  // exist.
  std::ofstream list(folder + "result_kestor.txt", std::ios::trunc);
  for (Frame* keyframe : keyframesAll) {
    const int n = keyframe->id();
    const std::string depthName = "depth/frame_" + std::to_string(n) + ".png";
    {
      auto useLock = keyframe->getActiveLock();
      const cv::Mat plot = getDepthPlot(keyframe, 0);
      if (!plot.empty()) cv::imwrite(folder + depthName, plot);
    }
    const Sophus::Sim3Group<float> pose = keyframe->pose->getCamToWorld().cast<float>();
    const Eigen::Vector3f t = pose.translation();
    const Eigen::Quaternionf q = pose.quaternion();
    // Keyframe 12 gives its id, the translation, the quaternion as x y z w, a 0,
    // depth/frame_12.png, 12 again and rgb/frame_12.png, separated by spaces.
    list << n << ' ' << t.x() << ' ' << t.y() << ' ' << t.z() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z() << ' '
         << q.w() << ' ' << 0 << ' ' << depthName << ' ' << n << ' ' << "rgb/frame_" << n << ".png\n";
  }
}

void KeyFrameGraph::dumpMap(const std::string& folder) {
  // Held until the whole dump is written, so listKeyframe waits in the meantime.
  std::shared_lock<std::shared_mutex> lock(keyframesAllMutex);
  const int keyframeCount = static_cast<int>(keyframesAll.size());
  if (keyframeCount < 6) {
    zarn::printLine("keyframe is 0");
    return;
  }
  zarn::printLine("start: ", 6, "end KF: ", keyframeCount);
  std::ofstream translations(folder + "/transSim3.obj", std::ios::trunc);
  std::ofstream quaternions(folder + "/quatSim3.txt", std::ios::trunc);
  std::ofstream scales(folder + "/scale.obj", std::ios::trunc);
  std::ofstream distances(folder + "/keyFrameDist.txt", std::ios::trunc);
  cv::FileStorage storage(folder + "/data.yaml", cv::FileStorage::WRITE);

  {
    // Taken while keyframesAllMutex is already held. Code that needs both locks must take them in
    // this order, or two threads can block each other.
    std::shared_lock<std::shared_mutex> posesLock(framePosesAllMutex);
    if (!framePosesAll.empty()) {
      const Eigen::Vector3d t = framePosesAll.front()->getCamToWorld().translation();
      scales << "translation 1st frame: " << t.x() << ' ' << t.y() << ' ' << t.z() << '\n';
    }
    // The keyframe's id serves as an index into the frame records, which matches only if records
    // were added in id order starting from 0. The check below guards just the upper bound.
    const std::size_t firstKeyframeId = static_cast<std::size_t>(keyframesAll.front()->id());
    if (firstKeyframeId < framePosesAll.size()) {
      const Eigen::Vector3d t = framePosesAll[firstKeyframeId]->getCamToWorld().translation();
      scales << "translation 1st keyframe: " << t.x() << ' ' << t.y() << ' ' << t.z() << '\n';
    }
  }

  VelOutput3DWrapper accumulator;
  for (int i = 6; i < keyframeCount; ++i) {
    zarn::printLine("publish keyframe ", i);
    Frame* keyframe = keyframesAll[static_cast<std::size_t>(i)];
    // Overwrites the same member that getDataFromLastKeyFrame fills, so after a dump it holds the
    // pose of the last keyframe written.
    lastKFPose = keyframe->pose->getCamToWorld().cast<float>();
    accumulator.publishKeyFrameOnLevel(keyframe, 0, true);
    const Eigen::Quaternionf q = lastKFPose.quaternion();
    const Eigen::Vector3f t = lastKFPose.translation();
    // The quaternion of a Sophus similarity carries the scale in its length, so this norm is
    // generally not 1.
    scales << q.norm() << '\n';
    translations << "v " << t.x() << ' ' << t.y() << ' ' << t.z() << '\n';
    quaternions << "quat : x : y : z:w \n" << q.x() << " : " << q.y() << " : " << q.z() << " : " << q.w() << " \n ";
    const Eigen::Vector3f previous =
        keyframesAll[static_cast<std::size_t>(i - 1)]->pose->getCamToWorld().cast<float>().translation();
    distances << "keyFrame: " << i << " distance to previous keyframe: " << (t - previous).norm() << "\n";
  }

  std::ofstream points(folder + "/pc_" + std::to_string(keyframeCount) + ".ply", std::ios::app);
  // One accumulator serves all passes of the loop, so the point cloud is written once, after the
  // last keyframe has been published.
  accumulator.writePointCloud(folder, points);
  accumulator.writePointCloudDistances(folder);
  zarn::printLine("try to write translation data \n");
  zarn::printLine("############# passed 1 ################ \n", " size of keyframesAll: ", keyframeCount);
  storage << "levels" << 2;
  storage << "FramesCount" << keyframeCount;
  storage.release();
  scales.flush();
  translations.flush();
  quaternions.flush();
  scales.close();
  translations.close();
  quaternions.close();
  zarn::printLine("############# passed 4 ################");
}

// ---------------------------------------------------------------------------
// Shared reads for the constraint search, keyframe search and relocaliser

std::vector<Frame*> KeyFrameGraph::neighboursOf(Frame* keyframe) {
  // insertConstraint changes these sets under the same mutex. Returning a copy lets the caller
  // iterate while new links are being added.
  std::lock_guard<std::mutex> lock(neighboursMutex);
  return std::vector<Frame*>(keyframe->neighbourKeyframes.begin(), keyframe->neighbourKeyframes.end());
}

Frame* KeyFrameGraph::takeRetrackCandidate(std::size_t minimumQueued, int& queuedCount) {
  std::lock_guard<std::mutex> lock(retrackQueueMutex);
  // The count is reported even when no keyframe is returned.
  queuedCount = static_cast<int>(retrackQueue.size());
  if (retrackQueue.size() <= minimumQueued) return nullptr;
  // Draws from the front third of the queue, where the keyframes that have waited longest stand:
  // with 9 queued, positions 0 to 2. The third must not be zero, so minimumQueued has to be at
  // least 2; the smallest queue that gets here then has 3 entries.
  const std::size_t position = static_cast<std::size_t>(std::rand()) % (retrackQueue.size() / 3);
  Frame* keyframe = retrackQueue[position];
  retrackQueue.erase(retrackQueue.begin() + static_cast<std::ptrdiff_t>(position));
  // The keyframe stays queued but moves to the back, so others come up before it is drawn again.
  retrackQueue.push_back(keyframe);
  return keyframe;
}

}  // namespace velan

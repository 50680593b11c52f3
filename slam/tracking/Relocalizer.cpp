/*
 * Finds the pose of a lost frame by tracking it against the graph's keyframes, in shuffled order,
 * on worker threads. start() sets up the candidates and workers, updateCurrentFrame() hands in
 * frames, and each worker claims one candidate at a time, tests it with the mutex released and
 * publishes the first confirmed match for waitResult() and getResult(). Candidates, lost frame,
 * counters and result are shared under searchMutex. Separate condition variables announce new
 * work, a result and idle workers.
 */
#include "slam/tracking/Relocalizer.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "kestor/Console.h"
#include "slam/output/DebugDisplay.h"
#include "slam/util/EngineThreadStart.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/Settings.h"
#include "sophus/sim3.hpp"

namespace velan {

namespace {

// A keyframe needs more neighbours than this to be tried.
constexpr std::size_t kMinNeighbours = 2;
// Neighbours that confirm a match: this many, or more good than bad.
constexpr int kEnoughGoodNeighbours = 5;
// A neighbour's test tracking may move it this far from its prediction (log norm).
constexpr double kMaxNeighbourDiscrepancy = 0.1;

// Share of well-tracked points of the tracker's last test, weighted by usage.
float goodValue(const SE3Tracker& tracker) {
  // 80 good and 20 bad points at a usage share of 0.5 give 0.4. With both counts zero the value is
  // not a number and passes no threshold below.
  return tracker.goodPointCount * tracker.usageShare / (tracker.goodPointCount + tracker.badPointCount);
}

Sophus::SE3Group<double> rigidPart(const Sophus::Sim3Group<double>& pose) {
  // The length of a Sim(3) quaternion can carry the scale, so normalising keeps the rotation
  // alone; the translation is taken as it is.
  Eigen::Quaterniond rotation = pose.quaternion();
  rotation.normalize();
  return Sophus::SE3Group<double>(rotation, pose.translation());
}

}  // namespace

Relocalizer::Relocalizer(int width, int height, const Eigen::Matrix3f& k) : w(width), h(height), K(k) {}

Relocalizer::~Relocalizer() { stop(); }

void Relocalizer::start(KeyFrameGraph& keyframeGraph) {
  // A running search is ended first; a lost frame handed in before the
  // start is kept and tried.
  if (searchActive) stop();
  // Assigning a new thread to one that is still joinable would terminate the program, so all are
  // joined before the slots are reused.
  for (std::thread& worker : workers)
    if (worker.joinable()) worker.join();
  const std::vector<Frame*> listed = keyframeGraph.keyframes();
  {
    std::lock_guard<std::mutex> lock(searchMutex);
    graph = &keyframeGraph;
    candidateKeyframes.clear();
    for (Frame* keyframe : listed) {
      candidateKeyframes.push_back(keyframe);
      // Shuffles while filling: each new entry swaps with a random slot up to and including its
      // own.
      const std::size_t j = static_cast<std::size_t>(std::rand()) % candidateKeyframes.size();
      std::swap(candidateKeyframes.back(), candidateKeyframes[j]);
    }
    nextCandidate = 0;
    candidateLimit = static_cast<int>(candidateKeyframes.size());
    resultReady = false;
    resultFrame.reset();
    resultKeyframe = nullptr;
    resultFrameId = -1;
    resultPose = SE3();
    workersContinue = true;
    stopRequested = false;
    searchActive = true;
  }
  try {
    for (int k = 0; k < kWorkerCount; ++k) workers[k] = startEngineThread(&Relocalizer::threadLoop, this, k);
  } catch (...) {
    // No search with part of its workers: those started are stopped and joined.
    stop();
    throw;
  }
}

void Relocalizer::stop() {
  {
    std::lock_guard<std::mutex> lock(searchMutex);
    workersContinue = false;
    stopRequested = true;
    frameAvailable.notify_all();
  }
  // Joined without holding the mutex, because a worker needs it to leave its wait or finish its
  // test. The shared state is cleared once no worker is left to read it.
  for (std::thread& worker : workers)
    if (worker.joinable()) worker.join();
  std::lock_guard<std::mutex> lock(searchMutex);
  candidateKeyframes.clear();
  lostFrame.reset();
  graph = nullptr;
  searchActive = false;
  resultAvailable.notify_all();
}

void Relocalizer::updateCurrentFrame(std::shared_ptr<Frame> currentFrame) {
  {
    std::lock_guard<std::mutex> lock(searchMutex);
    // Once a match stands, new frames are ignored, and display and key handling are skipped too.
    if (resultReady) return;
    lostFrame = currentFrame;
    // Grants the new frame one full round from the current position: with 10 keyframes and
    // nextCandidate at 4 the limit becomes 14, so slots 4 to 9 and then 0 to 3 are tried.
    candidateLimit = nextCandidate + static_cast<int>(candidateKeyframes.size());
    frameAvailable.notify_all();
  }
  if (displayDepthMap && currentFrame) {
    // The matrix below only wraps the frame's pixels, so the lock is held until the scaled copy
    // has been shown.
    std::shared_lock<FrameUseLock> inUse = currentFrame->getActiveLock();
    const cv::Mat intensities(currentFrame->height(), currentFrame->width(), CV_32F,
                              const_cast<float*>(currentFrame->image(0)));
    Util::displayImage("DebugWindow DEPTH", intensities / 255.0f);
  }
  const int key = Util::waitKey(1);
  if (key >= 0) handleKey(static_cast<char>(key));
}

bool Relocalizer::waitResult(int milliseconds) {
  std::unique_lock<std::mutex> lock(searchMutex);
  // This single wait can end early, on stop() or a spurious wake; the return value tells whether a
  // result exists, not whether the time ran out.
  if (!resultReady && searchActive) resultAvailable.wait_for(lock, std::chrono::milliseconds(milliseconds));
  return resultReady;
}

void Relocalizer::getResult(Frame*& outKeyframe, std::shared_ptr<Frame>& outFrame, int& outSuccessfulFrameID,
                            SE3& outFrameToKeyframe) {
  std::lock_guard<std::mutex> lock(searchMutex);
  if (resultReady) {
    outKeyframe = resultKeyframe;
    outFrame = resultFrame;
    outSuccessfulFrameID = resultFrameId;
    outFrameToKeyframe = resultPose;
  } else {
    outKeyframe = nullptr;
    outFrame.reset();
    outSuccessfulFrameID = -1;
    outFrameToKeyframe = SE3();
  }
}

void Relocalizer::threadLoop(int index) {
  // Without multithreading, worker 0 does the whole search.
  if (index != 0 && !multiThreading) return;
  SE3Tracker tracker(w, h, K);
  std::unique_lock<std::mutex> lock(searchMutex);
  while (workersContinue) {
    if (nextCandidate < candidateLimit && lostFrame && !candidateKeyframes.empty()) {
      Frame* candidate = candidateKeyframes[static_cast<std::size_t>(nextCandidate) % candidateKeyframes.size()];
      ++nextCandidate;
      KeyFrameGraph* keyframeGraph = graph;
      // The shared pointer keeps this frame alive while the mutex is free, even if
      // updateCurrentFrame() replaces lostFrame meanwhile.
      std::shared_ptr<Frame> frame = lostFrame;
      ++busyWorkers;
      lock.unlock();

      // Keyframes with two or fewer neighbours cannot be confirmed.
      const std::vector<Frame*> neighbours = keyframeGraph->neighboursOf(candidate);
      Frame* bestKeyframe = nullptr;
      SE3 bestPose;
      bool confirmed = false;
      try {
        confirmed = neighbours.size() > kMinNeighbours &&
                    testCandidate(tracker, candidate, neighbours, frame.get(), bestKeyframe, bestPose);
      } catch (const std::exception& error) {
        // A test that fails this way counts as not confirmed; the search goes on.
        zarn::printLine(std::string("Relocalizer: test of keyframe ") + std::to_string(candidate->id()) +
                        " failed: " + error.what());
      }

      lock.lock();
      --busyWorkers;
      // While the mutex was free another worker may have published a match or stop() may have run,
      // so both are checked again.
      if (confirmed && !resultReady && workersContinue) {
        // The first confirmed match ends the search; later ones are dropped.
        workersContinue = false;
        resultFrame = frame;
        resultFrameId = frame->id();
        resultKeyframe = bestKeyframe;
        // testCandidate() yields keyframe to frame, while the result is handed out as frame to
        // keyframe.
        resultPose = bestPose.inverse();
        resultReady = true;
        resultAvailable.notify_all();
        workersIdle.notify_all();
        frameAvailable.notify_all();
      }
    } else {
      if (busyWorkers == 0) workersIdle.notify_all();
      // The wait has no predicate of its own; after any wake the outer loop checks again for
      // shutdown and for work.
      frameAvailable.wait(lock);
    }
  }
  workersIdle.notify_all();
}

bool Relocalizer::waitUntilIdle(int milliseconds) {
  std::unique_lock<std::mutex> lock(searchMutex);
  return workersIdle.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] {
    // Idle means no test is running and either the round is used up or no frame is set; an ended
    // search also satisfies the wait.
    return resultReady || !workersContinue || (busyWorkers == 0 && (nextCandidate >= candidateLimit || !lostFrame));
  });
}

bool Relocalizer::testCandidate(SE3Tracker& tracker, Frame* candidate, const std::vector<Frame*>& neighbours,
                                Frame* frame, Frame*& bestKeyframe, SE3& bestPose) {
  // Works in two stages: the candidate is tracked from the identity pose and dropped early on a
  // poor score, then its neighbours must agree with the pose it gave.
  ++testCount;
  const SE3 candidateToFrame = tracker.trackFrameOnPermaref(candidate, frame, SE3());
  const float candidateGood = goodValue(tracker);
  // Written as a negation so that a score that is not a number is rejected as well.
  if (!(candidateGood > relocalizationTH)) return false;

  float bestGood = candidateGood;
  bestKeyframe = candidate;
  bestPose = candidateToFrame;
  int good = 0;
  int bad = 0;
  const Sophus::Sim3Group<double> frameToCandidate(candidateToFrame.inverse());
  const Sophus::Sim3Group<double> candidateToWorld = candidate->pose->getCamToWorld();
  for (Frame* neighbour : neighbours) {
    // Lets stop() get by without waiting for the remaining neighbours. A match published by
    // another worker does not set this flag, so a test under way then continues.
    if (stopRequested) return false;
    // Chains frame to candidate, candidate to world and world to neighbour, then inverts the rigid
    // part, giving the neighbour-to-frame pose that should hold if the candidate's match is right.
    const SE3 init =
        rigidPart(neighbour->pose->getCamToWorld().inverse() * candidateToWorld * frameToCandidate).inverse();
    const SE3 neighbourPose = tracker.trackFrameOnPermaref(neighbour, frame, init);
    const float value = goodValue(tracker);
    // A neighbour passes at 80 % of the threshold, so 0.4 would do for a threshold of 0.5, but its
    // tracked pose must also stay close to the prediction.
    if (value > relocalizationTH * 0.8 && (neighbourPose * init.inverse()).log().norm() < kMaxNeighbourDiscrepancy)
      ++good;
    else
      ++bad;
    // A better score takes over even from a neighbour counted as bad, so the reported keyframe
    // need not be the candidate.
    if (value > bestGood) {
      bestGood = value;
      bestKeyframe = neighbour;
      bestPose = neighbourPose;
    }
  }
  // 2 good and 1 bad confirm, 2 and 2 do not, 5 and 9 do.
  return good > bad || good >= kEnoughGoodNeighbours;
}

}  // namespace velan

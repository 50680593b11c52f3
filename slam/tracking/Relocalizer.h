// Re-localisation of a lost camera against the stored keyframes.
//
// While frame tracking is lost, the frame thread hands every new frame in
// (updateCurrentFrame) and six workers test it against the stored keyframes
// in a shuffled order: a worker test-tracks the frame on a keyframe's stored
// level-4 cloud with its own SE(3) tracker and, when enough points track
// well, confirms the match by test-tracking the frame on the keyframe's
// pose-graph neighbours, each from the pose the keyframe's match predicts.
// The first confirmed match ends the search: the best-tracking keyframe of
// the test (the candidate or one of its neighbours) and the frame's pose
// relative to it are the result. Every candidate gets one try per new frame;
// workers then sleep until the next frame or stop.
//
// Threads: the frame thread (updateCurrentFrame), the mapping thread (start,
// waitResult, getResult, stop) and the workers. searchMutex guards every
// member below it; workers hold it only between tests. Neighbour lists are
// copied from the keyframe graph under its lock, so constraints inserted
// meanwhile do not disturb a worker. stop returns once the workers have
// finished the test they are in (a neighbour loop stops early), and must run
// before the keyframes it searches are freed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Eigen/Core>

#include "sophus/se3.hpp"

namespace velan {

class Frame;
class KeyFrameGraph;

class Relocalizer {
 public:
  using SE3 = Sophus::SE3Group<double>;
  static constexpr int kWorkerCount = 6;

  Relocalizer(int width, int height, const Eigen::Matrix3f& K);
  ~Relocalizer();
  Relocalizer(const Relocalizer&) = delete;
  Relocalizer& operator=(const Relocalizer&) = delete;

  // Shuffles the graph's listed keyframes into the candidate list, forgets
  // any earlier result and starts the workers. The graph must outlive the
  // search (until stop). When a worker cannot be started, the search is
  // stopped (its started workers joined) and the failure rethrown.
  void start(KeyFrameGraph& graph);
  // Ends and joins the workers and forgets the candidates and the current
  // frame; the result stays readable.
  void stop();
  // The latest lost frame; every candidate gets one more try against it.
  // Ignored once a result exists.
  void updateCurrentFrame(std::shared_ptr<Frame> currentFrame);
  // Whether a result exists, after waiting at most milliseconds for one.
  bool waitResult(int milliseconds);
  // The result, or null, an empty frame pointer, -1 and the identity without one.
  void getResult(Frame*& outKeyframe, std::shared_ptr<Frame>& outFrame, int& outSuccessfulFrameID,
                 SE3& outFrameToKeyframe);

  // Waits at most milliseconds until every candidate has been tried against
  // the current frame (or a result exists, or the search is not running);
  // true when that is so.
  bool waitUntilIdle(int milliseconds);

  bool isRunning() const { return searchActive; }
  // Candidate tests run since construction (for tests and statistics).
  int testsRun() const { return testCount; }

 private:
  void threadLoop(int index);
  // Tests the frame against the candidate; true when confirmed, with the best
  // keyframe and its keyframe-to-frame pose.
  bool testCandidate(class SE3Tracker& tracker, Frame* candidate, const std::vector<Frame*>& neighbours,
                     Frame* frame, Frame*& bestKeyframe, SE3& bestPose);

  std::atomic<bool> searchActive{false};
  int w;
  int h;
  Eigen::Matrix3f K;
  std::thread workers[kWorkerCount];
  // Read by workers between the steps of one test, so stop need not wait for
  // a whole neighbour loop.
  std::atomic<bool> stopRequested{false};
  std::atomic<int> testCount{0};

  std::mutex searchMutex;  // guards everything below
  std::condition_variable frameAvailable;
  std::condition_variable resultAvailable;
  std::condition_variable workersIdle;
  int busyWorkers = 0;
  KeyFrameGraph* graph = nullptr;
  std::vector<Frame*> candidateKeyframes;
  std::shared_ptr<Frame> lostFrame;
  int nextCandidate = 0;
  int candidateLimit = 0;
  bool workersContinue = false;
  std::shared_ptr<Frame> resultFrame;
  bool resultReady = false;
  Frame* resultKeyframe = nullptr;
  int resultFrameId = -1;
  SE3 resultPose;
};

}  // namespace velan

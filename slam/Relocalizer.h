// Re-localisation of a lost frame against the stored keyframes.
//
// Stand-in: this build keeps the relocaliser's life cycle (start, frames
// handed in while lost, waiting for a result, stop) but runs no workers and
// never finds a result, so tracking stays lost once it is lost; in this
// system the coordinator then rebuilds the engine. The test tracking against
// stored keyframes comes with the loop-closure work behind this interface.
//
// waitResult sleeps for its timeout (woken early by stop), so the mapping
// thread that polls it while tracking is lost does not spin.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <Eigen/Core>

#include "sophus/se3.hpp"

namespace velan {

class Frame;

class Relocalizer {
 public:
  Relocalizer(int width, int height, const Eigen::Matrix3f& K);
  ~Relocalizer();
  Relocalizer(const Relocalizer&) = delete;
  Relocalizer& operator=(const Relocalizer&) = delete;

  // Takes the keyframes to search (read on the mapping thread, their only writer).
  void start(const std::vector<Frame*>& allKeyframesList);
  // Ends the search and forgets the candidates and the current frame; the result stays readable.
  void stop();
  // The latest lost frame; ignored once a result exists.
  void updateCurrentFrame(std::shared_ptr<Frame> currentFrame);
  // Whether a result exists, after waiting at most milliseconds for one.
  bool waitResult(int milliseconds);
  // The result, or null, an empty frame pointer, -1 and the identity without one.
  void getResult(Frame*& outKeyframe, std::shared_ptr<Frame>& outFrame, int& outSuccessfulFrameID,
                 Sophus::SE3Group<double>& outFrameToKeyframe);

  bool isRunning() const { return searchActive; }

 private:
  std::atomic<bool> searchActive{false};
  int w;
  int h;
  Eigen::Matrix3f K;

  std::mutex searchMutex;  // guards everything below and searchActive's changes
  std::condition_variable resultAvailable;
  std::vector<Frame*> candidateKeyframes;
  std::shared_ptr<Frame> lostFrame;
  bool resultReady = false;
  Frame* resultKeyframe = nullptr;
  std::shared_ptr<Frame> resultFrame;
  int resultFrameId = -1;
  Sophus::SE3Group<double> resultPose;
};

}  // namespace velan

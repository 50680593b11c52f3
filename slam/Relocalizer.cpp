/*
 * Keeps the state of a keyframe search behind one mutex, so that handing in frames, polling and
 * stopping may overlap. A result stays readable through stop, until the next start withdraws it.
 */
#include "slam/Relocalizer.h"

#include <chrono>

#include "slam/Frame.h"

namespace velan {

Relocalizer::Relocalizer(int width, int height, const Eigen::Matrix3f& k) : w(width), h(height), K(k) {}

Relocalizer::~Relocalizer() { stop(); }

void Relocalizer::start(const std::vector<Frame*>& allKeyframesList) {
  std::lock_guard<std::mutex> lock(searchMutex);
  // Copies the pointers, not the keyframes, so stop must run before any of them is freed.
  candidateKeyframes = allKeyframesList;
  resultReady = false;
  searchActive = true;
}

void Relocalizer::stop() {
  {
    std::lock_guard<std::mutex> lock(searchMutex);
    searchActive = false;
    candidateKeyframes.clear();
    lostFrame.reset();
  }
  // The flag was cleared under the lock, so a waiter either sees it before sleeping or is already
  // asleep and gets this wake-up.
  resultAvailable.notify_all();
}

void Relocalizer::updateCurrentFrame(std::shared_ptr<Frame> currentFrame) {
  std::lock_guard<std::mutex> lock(searchMutex);
  if (resultReady) return;
  lostFrame = std::move(currentFrame);
}

bool Relocalizer::waitResult(int milliseconds) {
  std::unique_lock<std::mutex> lock(searchMutex);
  // Waits once, without a loop, so false can come back before the timeout has passed.
  if (!resultReady && searchActive)
    resultAvailable.wait_for(lock, std::chrono::milliseconds(milliseconds));
  return resultReady;
}

void Relocalizer::getResult(Frame*& outKeyframe, std::shared_ptr<Frame>& outFrame, int& outSuccessfulFrameID,
                            Sophus::SE3Group<double>& outFrameToKeyframe) {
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
    outFrameToKeyframe = Sophus::SE3Group<double>();
  }
}

}  // namespace velan

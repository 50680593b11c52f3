// Frame tracking and initialisation, on the caller's (frame) thread.
#include <algorithm>
#include <chrono>

#include "slam/depth/DepthMap.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/KeyframeDecisionConstants.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/Settings.h"
#include "slam/SlamSystem.h"
#include "slam/tracking/TrackingReference.h"

namespace velan {

namespace {

using namespace keyframe_decisions;

// Frames waiting for the depth map beyond which a tracked frame is not queued.
constexpr std::size_t kMaxQueuedFrames = 100;

// The rigid part of a similarity: its rotation and translation.
Sophus::SE3Group<double> rigidPart(const Sophus::Sim3Group<double>& pose) {
  return Sophus::SE3Group<double>(pose.quaternion(), pose.translation());
}

}  // namespace

void SlamSystem::randomInit(const unsigned char* image, const unsigned char* colour, double timestamp, int frameId,
                            int channels, Eigen::Quaterniond prior) {
  {
    std::lock_guard<std::mutex> lock(currentKeyFrameMutex);
    currentKeyFrame =
        std::make_shared<Frame>(frameId, width, height, K, timestamp, image, colour, prior, channels);
    depthMap->initializeRandomly(currentKeyFrame.get());
    keyFrameGraph->addFrame(currentKeyFrame.get());
    if (slamEnabled) keyFrameGraph->rememberKeyframe(currentKeyFrame);
  }
  if (displayDepthMap || depthMapScreenshotRequested) debugDisplayDepthMap();
}

void SlamSystem::gtDepthInit(const unsigned char* image, const float* depth, double timestamp, int frameId,
                             const unsigned char* colour, int channels) {
  {
    std::lock_guard<std::mutex> lock(currentKeyFrameMutex);
    currentKeyFrame = std::make_shared<Frame>(frameId, width, height, K, timestamp, image, colour, channels);
    currentKeyFrame->setDepthFromGroundTruth(depth, 1.0f);
    depthMap->initializeFromGTDepth(currentKeyFrame.get());
    keyFrameGraph->addFrame(currentKeyFrame.get());
    if (slamEnabled) keyFrameGraph->rememberKeyframe(currentKeyFrame);
  }
}

bool SlamSystem::trackFrame(const unsigned char* image, const unsigned char* colour, unsigned int frameId,
                            bool blockUntilMapped, double timestamp, int channels, Eigen::Quaterniond prior) {
  auto frame = std::make_shared<Frame>(static_cast<int>(frameId), width, height, K, timestamp, image, colour, prior,
                                       channels);

  // A failed engine thread leaves the engine lost for good.
  if (!trackingGood || threadFailed) {
    relocalizer.updateCurrentFrame(frame);
    notifyMappingThread();
    return false;
  }

  bool requestedBefore;
  std::shared_ptr<Frame> keyframe;
  {
    std::lock_guard<std::mutex> lock(currentKeyFrameMutex);
    if (!currentKeyFrame) return false;  // not initialised
    requestedBefore = keyframeRequested;
    keyframe = currentKeyFrame;
  }
  // The reference is loaded outside the keyframe lock: loading takes the
  // keyframe's use lock, which the depth map holds while it maps, so no
  // lock is ever taken under both. Only this thread loads the reference
  // while tracking is good.
  if (trackingReference->keyframe != keyframe.get() || keyframe->depthUpdated) {
    keyframe->depthUpdated = false;  // cleared first: a depth set meanwhile is loaded with the next frame
    trackingReference->importFrame(keyframe.get());
    std::lock_guard<std::mutex> lock(currentKeyFrameMutex);
    trackingReferenceFrame = keyframe;
  }
  const std::shared_ptr<Frame> referenceKeyframe = keyframe;
  FramePoseStruct* referencePose = keyframe->pose;

  SE3 frameToReferenceInitial;
  {
    std::shared_lock<std::shared_mutex> consistency(poseConsistencyMutex);
    FramePoseStruct* lastPose = keyFrameGraph->lastFramePose();
    frameToReferenceInitial = rigidPart(referencePose->getCamToWorld().inverse() * lastPose->getCamToWorld());
  }

  const timing::StepTimer tracking;
  const SE3 frameToReference = tracker->trackFrame(trackingReference.get(), frame.get(), frameToReferenceInitial);
  timings.addTrackFrame(tracking.elapsedMs());
  tracking_lastResidual = tracker->finalResidual;
  tracking_lastUsage = tracker->usageShare;
  tracking_lastGoodPerBad = tracker->goodPointCount / std::max(1.0f, tracker->badPointCount);
  const float counted = tracker->goodPointCount + tracker->badPointCount;
  tracking_lastGoodPerTotal = counted > 0 ? tracker->goodPointCount / counted : 0.0f;

  // Keyframes made so far: with SLAM off the keyframe list stays empty, and a
  // frame that fails to track must still be reported as lost.
  const int keyframesMade = getKeyFrameGraphSize();
  // The tracker calls a point good when its residual is within about 40
  // grey levels, so a view that shares nothing with the keyframe still has
  // more than half of its points good (0.55 to 0.65 on textured scenes,
  // against 0.9 and more for frames of the mapped scene). A frame counts as
  // tracked only when its share of good points also reaches the share the
  // re-localiser asks of a match (relocalizationTH).
  const bool tracksWell = tracker->trackingOk && tracking_lastGoodPerTotal >= relocalizationTH;
  const bool poorlyTrackedInAMap = keyframesMade > kKeyframesBeforeLossCheck && !tracksWell;
  if (manualTrackingLossIndicated || tracker->hasDiverged || poorlyTrackedInAMap) {
    trackingReference->invalidate();
    trackingGood = false;
    notifyMappingThread();
    manualTrackingLossIndicated = false;
    return false;
  }

  keyFrameGraph->addFrame(frame.get());
  {
    std::lock_guard<std::mutex> lock(latestTrackedFrameMutex);
    latestTrackedFrame = frame;
  }

  if (!requestedBefore) {
    const std::shared_ptr<Frame> currentKeyframe = getCurrentKeyFrame();
    if (currentKeyframe && currentKeyframe->depthUpdatesTotal > kDepthUpdatesBeforeScoring) {
      const Eigen::Vector3d distance = frameToReference.translation() * currentKeyframe->averageIdepth();
      const int listed = keyFrameGraph->keyframeCount();
      float threshold = std::min(kScoreThresholdStart + listed * kScoreThresholdRise / kScoreThresholdRampKeyframes,
                                 kScoreThresholdMax);
      if (listed < kYoungMapKeyframes) threshold *= kYoungMapThresholdFactor;
      const float usageLoss = 1.0f - tracker->usageShare;
      const float score = static_cast<float>(distance.squaredNorm()) * KFDistWeight * KFDistWeight +
                          usageLoss * usageLoss * KFUsageWeight * KFUsageWeight;
      lastTrackingScore = score;
      lastScoredFrameId = frame->id();
      if (score > threshold) keyframeRequested = true;
    }
  }

  {
    std::lock_guard<std::mutex> lock(unmappedTrackedFramesMutex);
    if (unmappedTrackedFrames.empty() ||
        (unmappedTrackedFrames.size() < kMaxQueuedFrames && referenceKeyframe->depthUpdatesTotal <= 0))
      unmappedTrackedFrames.push_back(frame);
    unmappedTrackedFramesSignal.notify_one();
  }

  if (blockUntilMapped && trackingGood) {
    waitUntilMapped();
    return isTrackingGood();
  }
  return true;
}

void SlamSystem::waitUntilMapped() {
  std::unique_lock<std::mutex> lock(newFrameMappedMutex);
  // Done when no frame waits and no mapping pass is under way (a pass may
  // still be working with the frame it has just taken from the queue).
  auto mapped = [this] {
    std::lock_guard<std::mutex> queueLock(unmappedTrackedFramesMutex);
    return unmappedTrackedFrames.empty() && !mappingPassActive;
  };
  while (keepRunning && isTrackingGood() && !mapped())
    newFrameMappedSignal.wait_for(lock, std::chrono::milliseconds(200));
}

bool SlamSystem::getCurrentPose(Sim3& pose) {
  const std::shared_ptr<Frame> frame = getLatestTrackedFrame();
  if (!frame) return false;
  pose = frame->pose->getCamToWorld();
  return true;
}

SlamSystem::Sim3 SlamSystem::getCurrentPose() {
  Sim3 pose;
  getCurrentPose(pose);
  return pose;
}

std::vector<FramePoseStruct*> SlamSystem::getAllPoses() { return keyFrameGraph->framePoses(); }

bool SlamSystem::getLastRegisteredPose(Sim3& pose) {
  FramePoseStruct* last = keyFrameGraph->lastFramePose();
  if (last == nullptr) return false;
  pose = last->getCamToWorld();
  return true;
}

SlamSystem::SE3 SlamSystem::getCurrentPoseEstimate() {
  FramePoseStruct* last = keyFrameGraph->lastFramePose();
  return last != nullptr ? rigidPart(last->getCamToWorld()) : SE3();
}

}  // namespace velan

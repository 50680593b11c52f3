// Mapping and keyframe management, on the mapping thread.
#include <sstream>

#include "slam/depth/DepthMap.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/KeyframeDecisionConstants.h"
#include "slam/output/PlotUtils.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/Settings.h"
#include "slam/SlamSystem.h"
#include "slam/backend/TrackableKeyFrameSearch.h"
#include "slam/tracking/TrackingReference.h"

namespace velan {

namespace {

using namespace keyframe_decisions;

// Queue length up to which a relocalised frame is queued for mapping.
constexpr std::size_t kRelocalizedQueueLimit = 50;

// Whether the frame's pose is relative to the keyframe.
bool isTrackedOn(const Frame* frame, const Frame* keyframe) {
  if (frame == nullptr || keyframe == nullptr) return false;
  const FramePoseStruct* parent = frame->pose->parentPose;
  return parent != nullptr && parent->frameId == keyframe->id();
}

}  // namespace

bool SlamSystem::doMappingIteration() {
  const std::shared_ptr<Frame> keyframe = getCurrentKeyFrame();
  if (!keyframe) return false;

  if (!doMapping && keyframe->keyframeIndex < 0) {
    if (keyframe->depthUpdatesTotal >= kDepthUpdatesToKeep)
      finishCurrentKeyframe();
    else
      discardCurrentKeyframe();
    depthMap->invalidate();
    changeKeyframe(true, true, 1.0f);
  }

  mergeOptimizationOffset();
  addTimingSamples();

  const bool showDepth = displayDepthMap || depthMapScreenshotRequested;
  if (trackingGood) {
    if (!doMapping) {
      if (showDepth) debugDisplayDepthMap();
      if (lastTrackingScore > kReactivationScore)
        changeKeyframe(true, false, lastTrackingScore * kReactivationScoreShare);
      return false;
    }
    if (keyframeRequested) {
      if (showDepth) debugDisplayDepthMap();
      if (!isTrackedOn(getLatestTrackedFrame().get(), keyframe.get())) {
        // The new keyframe's depth is propagated along its pose relative to
        // the keyframe being mapped, so it must have been tracked on it.
        keyframeRequested = false;
        return updateKeyframe();
      }
      finishCurrentKeyframe();
      changeKeyframe(false, true, 1.0f);
      return true;
    }
    if (showDepth) debugDisplayDepthMap();
    return updateKeyframe();
  }

  // Tracking is lost: give up the keyframe being mapped and search for a
  // stored keyframe the lost frames match.
  if (depthMap->isValid()) {
    if (keyframe->depthUpdatesTotal >= kDepthUpdatesToKeep)
      finishCurrentKeyframe();
    else
      discardCurrentKeyframe();
    depthMap->invalidate();
  }
  if (!relocalizer.isRunning()) relocalizer.start(*keyFrameGraph);
  if (relocalizer.waitResult(50)) takeRelocalizeResult();
  return true;
}

bool SlamSystem::updateKeyframe() {
  const std::shared_ptr<Frame> keyframe = getCurrentKeyFrame();
  std::deque<std::shared_ptr<Frame>> references;
  std::shared_ptr<Frame> taken;
  {
    std::lock_guard<std::mutex> lock(unmappedTrackedFramesMutex);
    // Frames tracked on another keyframe cannot refine this one's depth.
    while (!unmappedTrackedFrames.empty()) {
      if (isTrackedOn(unmappedTrackedFrames.front().get(), keyframe.get())) break;
      unmappedTrackedFrames.front()->releaseTrackedPixelMask();
      unmappedTrackedFrames.pop_front();
    }
    if (unmappedTrackedFrames.empty()) return false;
    references = unmappedTrackedFrames;
    taken = unmappedTrackedFrames.front();
    unmappedTrackedFrames.pop_front();
  }
  depthMap->updateKeyframe(references);
  taken->releaseTrackedPixelMask();
  return true;
}

void SlamSystem::changeKeyframe(bool noCreate, bool force, float maxScore) {
  const std::shared_ptr<Frame> candidate = getLatestTrackedFrame();
  bool reactivated = false;
  if (doKFReActivation && slamEnabled && candidate) {
    const timing::StepTimer search;
    Frame* stored = trackableKeyFrameSearch->findRePositionCandidate(candidate.get(), maxScore);
    timings.addFindReferences(search.elapsedMs());
    if (stored != nullptr) {
      loadNewCurrentKeyframe(stored);
      reactivated = true;
    }
  }
  if (!reactivated && force) {
    if (noCreate) {
      trackingGood = false;
    } else if (candidate) {
      createNewCurrentKeyframe(candidate);
    }
  }
  keyframeRequested = false;
}

void SlamSystem::createNewCurrentKeyframe(std::shared_ptr<Frame> candidate) {
  if (slamEnabled) keyFrameGraph->rememberKeyframe(candidate);
  depthMap->createKeyFrame(candidate.get());
  std::lock_guard<std::mutex> lock(currentKeyFrameMutex);
  currentKeyFrame = std::move(candidate);
}

void SlamSystem::loadNewCurrentKeyframe(Frame* keyframe) {
  depthMap->setFromExistingKF(keyframe);
  const std::shared_ptr<Frame> stored = keyFrameGraph->findKeyframe(keyframe->id());
  if (!stored) return;  // candidates come from the graph, so this does not happen
  std::lock_guard<std::mutex> lock(currentKeyFrameMutex);
  currentKeyFrame = stored;
  currentKeyFrame->depthUpdated = false;
}

void SlamSystem::finishCurrentKeyframe() {
  const std::shared_ptr<Frame> keyframe = getCurrentKeyFrame();
  if (!depthMap->isValid()) return;  // nothing mapped to finish
  depthMap->finalizeKeyFrame();

  if (slamEnabled) {
    mappingTrackingReference->importFrame(keyframe.get());
    keyframe->setPermaRef(mappingTrackingReference.get());
    mappingTrackingReference->invalidate();

    if (keyframe->keyframeIndex < 0) {
      const int listed = keyFrameGraph->listKeyframe(keyframe.get());
      ++finishedKeyFrames;
      if (listed >= kFirstScannedListLength && scannerMode) scanFinishedKeyframe(keyframe.get());
      std::lock_guard<std::mutex> lock(newKeyFramesMutex);
      newKeyFrames.push_back(keyframe.get());
      newKeyFramesSignal.notify_all();
    }
  } else {
    // Without SLAM nothing is listed; a keyframe is finished once.
    ++finishedKeyFrames;
    if (scannerMode) scanFinishedKeyframe(keyframe.get());
  }
}

void SlamSystem::discardCurrentKeyframe() {
  const std::shared_ptr<Frame> keyframe = getCurrentKeyFrame();
  if (keyframe->keyframeIndex >= 0) {
    finishCurrentKeyframe();
    return;
  }
  depthMap->invalidate();
  keyFrameGraph->forgetKeyframe(*keyframe);
}

void SlamSystem::takeRelocalizeResult() {
  Frame* keyframe = nullptr;
  std::shared_ptr<Frame> frame;
  int frameId = -1;
  SE3 frameToKeyframe;
  relocalizer.stop();
  relocalizer.getResult(keyframe, frame, frameId, frameToKeyframe);
  if (keyframe == nullptr || !frame) return;

  loadNewCurrentKeyframe(keyframe);
  // Tracking is lost, so the frame thread leaves the reference alone.
  const std::shared_ptr<Frame> current = getCurrentKeyFrame();
  trackingReference->importFrame(current.get());
  {
    std::lock_guard<std::mutex> lock(currentKeyFrameMutex);
    trackingReferenceFrame = current;
  }
  tracker->trackFrame(trackingReference.get(), frame.get(), frameToKeyframe);
  const float counted = tracker->goodPointCount + tracker->badPointCount;
  const float goodShare = counted > 0 ? tracker->goodPointCount / counted : 0.0f;
  if (!tracker->trackingOk || goodShare < kRelocalizedGoodShare) {
    trackingReference->invalidate();
    return;
  }

  keyFrameGraph->addFrame(frame.get());
  {
    std::lock_guard<std::mutex> lock(unmappedTrackedFramesMutex);
    if (unmappedTrackedFrames.size() < kRelocalizedQueueLimit) unmappedTrackedFrames.push_back(frame);
  }
  std::lock_guard<std::mutex> lock(currentKeyFrameMutex);
  keyframeRequested = false;
  trackingGood = true;
}

void SlamSystem::mergeOptimizationOffset() {
  std::unique_lock<std::shared_mutex> consistency(poseConsistencyMutex);
  if (!unmergedOptimizationResult) return;
  keyFrameGraph->forEachKeyframe([](Frame* keyframe) { keyframe->pose->applyPoseGraphOptResult(); });
  unmergedOptimizationResult = false;
}

void SlamSystem::debugDisplayDepthMap() {
  depthMap->debugPlotDepthMap();
  if (!onSceenInfoDisplay) return;
  const std::shared_ptr<Frame> keyframe = getCurrentKeyFrame();
  std::ostringstream line1, line2;
  if (keyframe) {
    const Sim3 pose = keyframe->pose->getCamToWorld();
    line1 << "keyframe " << keyframe->id() << ", " << keyframe->depthUpdatesTotal << " depth updates, mean idepth "
          << keyframe->averageIdepth();
    line2 << "position " << pose.translation().x() << " " << pose.translation().y() << " "
          << pose.translation().z() << ", scale " << pose.scale();
  } else {
    line1 << "no keyframe";
  }
  line2 << ", " << getKeyFrameGraphSize() << " keyframes";
  printMessageOnCVImage(depthMap->debugImageDepth(), line1.str(), line2.str());
}

bool SlamSystem::canRelocalize() {
  if (!slamEnabled) return false;
  // The relocaliser confirms a match on the keyframe's neighbours and tries
  // only keyframes with more than two.
  for (Frame* keyframe : keyFrameGraph->keyframes())
    if (keyFrameGraph->neighboursOf(keyframe).size() > 2) return true;
  // On a loaded machine the constraint search can lag behind the frames: while
  // keyframes still wait for their links the map is not yet known to be
  // unusable, so the camera stays lost rather than the map being dropped.
  return constraintsPending();
}

bool SlamSystem::constraintsPending() {
  std::lock_guard<std::mutex> lock(newKeyFramesMutex);
  return !newKeyFrames.empty() || constraintSearchBusy;
}

int SlamSystem::getKeyFrameGraphSize() {
  if (!slamEnabled) return finishedKeyFrames;
  return keyFrameGraph->keyframeCount();
}

}  // namespace velan

// Engine construction, thread loops and tear-down.
#include "slam/SlamSystem.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "slam/output/DebugDisplay.h"
#include "slam/depth/DepthMap.h"
#include "slam/util/EngineThreadStart.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FrameMemory.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/frames/PyramidLevels.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/Settings.h"
#include "slam/tracking/Sim3Tracker.h"
#include "slam/backend/TrackableKeyFrameSearch.h"
#include "slam/tracking/TrackingReference.h"
#include "kestor/Console.h"

namespace velan {

namespace {

// The image size, checked before anything is built from it: the coarsest
// pyramid level must keep at least one pixel per side.
int checkedSide(int side, int otherSide) {
  constexpr int kMinimumSide = 1 << (PYRAMID_LEVELS - 1);
  if (side < kMinimumSide || otherSide < kMinimumSide)
    throw std::invalid_argument("SlamSystem: image size " + std::to_string(side) + " x " + std::to_string(otherSide) +
                                " is below " + std::to_string(kMinimumSide) + " pixels a side");
  return side;
}

constexpr auto kMappingWait = std::chrono::milliseconds(200);
constexpr auto kConstraintSearchWait = std::chrono::milliseconds(500);
constexpr auto kOptimizationWait = std::chrono::seconds(2);

}  // namespace

SlamSystem::SlamSystem(int w, int h, const Eigen::Matrix3f& k, bool enableSlam, int, bool scanner_)
    : width(checkedSide(w, h)),
      height(h),
      K(k),
      slamEnabled(enableSlam),
      scannerMode(scanner_),
      meshBuild(width, height, K),
      relocalizer(w, h, k) {
  keyFrameGraph = std::make_unique<KeyFrameGraph>();
  keyframeRequested = false;
  depthMap = std::make_unique<DepthMap>(width, height, K);
  tracker = std::make_unique<SE3Tracker>(width, height, K);

  // Frame tracking iterates on level 3 only; level 4 only checks that enough
  // points can be warped.
  tracker->settings.iterationLimit[4] = 0;

  trackingReference = std::make_unique<TrackingReference>();
  mappingTrackingReference = std::make_unique<TrackingReference>();

  if (slamEnabled) {
    trackableKeyFrameSearch = std::make_unique<TrackableKeyFrameSearch>(keyFrameGraph.get(), width, height, K);
    constraintTracker = std::make_unique<Sim3Tracker>(width, height, K);
    constraintSE3Tracker = std::make_unique<SE3Tracker>(width, height, K);
    newKeyframeReference = std::make_unique<TrackingReference>();
    candidateReference = std::make_unique<TrackingReference>();
  }

  keepRunning = true;
  finalOptimizationRequested = false;
  depthMapScreenshotRequested = false;
  lastTrackingScore = 0;

  // Last: the threads read every member set above. A thread that cannot be
  // started leaves none running: the members they use go with the failure.
  try {
    mappingThread = startEngineThread(&SlamSystem::mappingThreadLoop, this);
    if (slamEnabled) {
      constraintSearchThread = startEngineThread(&SlamSystem::constraintSearchThreadLoop, this);
      optimizationThread = startEngineThread(&SlamSystem::optimizationThreadLoop, this);
    }
  } catch (...) {
    stopThreads();
    throw;
  }
}

SlamSystem::~SlamSystem() {
  stopThreads();

  // The relocaliser reads keyframes: stop it before any is freed.
  relocalizer.stop();

  // The mapping thread, which starts mesh builds, has ended: wait for a
  // running build, which reads the scanner, the driver and the mesh.
  meshBuild.waitForBuildEnd("wait til reconstruction ready");

  trackableKeyFrameSearch.reset();
  constraintTracker.reset();
  constraintSE3Tracker.reset();
  newKeyframeReference.reset();
  candidateReference.reset();
  mappingTrackingReference.reset();
  depthMap.reset();
  trackingReference.reset();
  tracker.reset();

  unmappedTrackedFrames.clear();
  newKeyFrames.clear();
  latestTrackedFrame.reset();
  currentKeyFrame.reset();
  trackingReferenceFrame.reset();

  keyFrameGraph.reset();
  FrameMemory::getInstance().releaseBuffes();
}

void SlamSystem::stopThreads() {
  keepRunning = false;

  // Wake every waiter so that each loop sees keepRunning at once.
  auto wake = [](std::mutex& mutex, std::condition_variable& signal) {
    std::lock_guard<std::mutex> lock(mutex);
    signal.notify_all();
  };
  wake(newFrameMappedMutex, newFrameMappedSignal);
  wake(unmappedTrackedFramesMutex, unmappedTrackedFramesSignal);
  wake(newKeyFramesMutex, newKeyFramesSignal);
  wake(newConstraintMutex, newConstraintSignal);
  if (mappingThread.joinable()) mappingThread.join();
  if (constraintSearchThread.joinable()) constraintSearchThread.join();
  if (optimizationThread.joinable()) optimizationThread.join();
}

void SlamSystem::makeProcessWideObjects() {
  FrameMemory::getInstance();
  poisson::Diagnostics();
  Util::displayThreadRunning();
  // OpenCV makes its image codec registry on first use. The engine's threads
  // write and read keyframe images, so the registry is made here, before the
  // exports' tear-down object, and is destroyed after it at exit.
  cv::haveImageWriter(".jpg");
}

void SlamSystem::mappingThreadLoop() {
  try {
    while (keepRunning) {
      runInjectedFault(EngineThread::Mapping);
      {
        std::lock_guard<std::mutex> lock(newFrameMappedMutex);
        mappingPassActive = true;
      }
      const timing::StepTimer pass;
      const bool didWork = doMappingIteration();
      if (didWork) timings.addMappingWork(pass.elapsedNanoseconds());
      {
        std::lock_guard<std::mutex> lock(newFrameMappedMutex);
        mappingPassActive = false;
        ++mappingPassCount;
        newFrameMappedSignal.notify_all();
      }
      if (!didWork) {
        std::unique_lock<std::mutex> lock(unmappedTrackedFramesMutex);
        // Woken by a newly queued frame, a keyframe request or the destructor;
        // work that arrived meanwhile is taken at once.
        const bool workWaiting = doMapping && (!unmappedTrackedFrames.empty() || keyframeRequested);
        if (keepRunning && !workWaiting && !faultWaiting(EngineThread::Mapping))
          unmappedTrackedFramesSignal.wait_for(lock, kMappingWait);
      }
    }
  } catch (const std::exception& e) {
    stopAfterThreadFailure("mapping thread", e.what());
  } catch (...) {
    stopAfterThreadFailure("mapping thread", "unknown exception");
  }
}

void SlamSystem::constraintSearchThreadLoop() {
  try {
    int failedRetrackCount = 0;
    std::unique_lock<std::mutex> lock(newKeyFramesMutex);
    while (keepRunning) {
      lock.unlock();
      runInjectedFault(EngineThread::ConstraintSearch);
      lock.lock();
      if (newKeyFrames.empty()) {
        lock.unlock();
        const bool didSomething = retrackOlderKeyframe(failedRetrackCount);
        lock.lock();
        const bool idle = newKeyFrames.empty() && !doFullReConstraintTrack &&
                          !faultWaiting(EngineThread::ConstraintSearch);
        if (!didSomething && keepRunning && idle) newKeyFramesSignal.wait_for(lock, kConstraintSearchWait);
      } else {
        Frame* keyframe = newKeyFrames.front();
        newKeyFrames.pop_front();
        constraintSearchBusy = true;
        lock.unlock();
        const timing::StepTimer search;
        findConstraintsForNewKeyFrames(keyframe, true, true, 1.0f);
        constraintSearchBusy = false;
        timings.addConstraintSearch(search.elapsedMs());
        FrameMemory::getInstance().pruneActiveFrames();
        lock.lock();
        failedRetrackCount = 0;
      }

      if (doFullReConstraintTrack) {
        lock.unlock();
        lastRetrackConstraintCount = fullReConstraintTrack();
        doFullReConstraintTrack = false;
        signalFinalizeProgress();
        lock.lock();
      }
    }
  } catch (const std::exception& e) {
    stopAfterThreadFailure("constraint-search thread", e.what());
  } catch (...) {
    stopAfterThreadFailure("constraint-search thread", "unknown exception");
  }
}

void SlamSystem::optimizationThreadLoop() {
  try {
    while (keepRunning) {
      {
        std::unique_lock<std::mutex> lock(newConstraintMutex);
        if (!newConstraintAdded && keepRunning && !faultWaiting(EngineThread::Optimization))
          newConstraintSignal.wait_for(lock, kOptimizationWait);
        newConstraintAdded = false;
        optimizationPassActive = true;
      }
      if (!keepRunning) break;
      runInjectedFault(EngineThread::Optimization);
      if (finalOptimizationRequested) {
        optimizationIteration(50, 0.001f);
        finalOptimizationRequested = false;
        signalFinalizeProgress();
      }
      while (keepRunning && optimizationIteration(5, 0.02f)) {
      }
      std::lock_guard<std::mutex> lock(newConstraintMutex);
      optimizationPassActive = false;
    }
  } catch (const std::exception& e) {
    stopAfterThreadFailure("optimisation thread", e.what());
  } catch (...) {
    stopAfterThreadFailure("optimisation thread", "unknown exception");
  }
}

void SlamSystem::stopAfterThreadFailure(const char* thread, const char* what) {
  zarn::printLine("SlamSystem: ", thread, " stopped: ", what, "; tracking is lost");
  threadFailed = true;
  trackingGood = false;
  {
    // A frame waiting for mapping, or finalize, must not wait for this thread.
    std::lock_guard<std::mutex> lock(newFrameMappedMutex);
    mappingPassActive = false;
    newFrameMappedSignal.notify_all();
  }
  signalFinalizeProgress();
}

void SlamSystem::injectThreadFault(EngineThread thread, std::function<void()> fault) {
  {
    std::lock_guard<std::mutex> lock(injectedFaultMutex);
    injectedFaults[static_cast<int>(thread)] = std::move(fault);
    injectedFaultMask |= 1u << static_cast<int>(thread);
  }
  // Wake the thread from its timed wait.
  auto wake = [](std::mutex& mutex, std::condition_variable& signal) {
    std::lock_guard<std::mutex> lock(mutex);
    signal.notify_all();
  };
  wake(unmappedTrackedFramesMutex, unmappedTrackedFramesSignal);
  wake(newKeyFramesMutex, newKeyFramesSignal);
  wake(newConstraintMutex, newConstraintSignal);
}

void SlamSystem::runInjectedFault(EngineThread thread) {
  if (!faultWaiting(thread)) return;
  std::function<void()> fault;
  {
    std::lock_guard<std::mutex> lock(injectedFaultMutex);
    fault = std::move(injectedFaults[static_cast<int>(thread)]);
    injectedFaults[static_cast<int>(thread)] = nullptr;
    injectedFaultMask &= ~(1u << static_cast<int>(thread));
  }
  if (fault) fault();
}

void SlamSystem::signalFinalizeProgress() {
  // The flags are atomics; taking the lock orders their change before the
  // waiter's check, so the wake-up is not lost.
  { std::lock_guard<std::mutex> lock(finalizeMutex); }
  finalizeSignal.notify_all();
}

void SlamSystem::waitForFinalizeStep(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(finalizeMutex);
  while (!done() && keepRunning && !threadFailed) finalizeSignal.wait_for(lock, kMappingWait);
}

void SlamSystem::finalize() {
  zarn::printLine("Finalizing Graph... finding final constraints!!");
  lastRetrackConstraintCount = 1;
  while (lastRetrackConstraintCount != 0 && slamEnabled && keepRunning && !threadFailed) {
    {
      std::lock_guard<std::mutex> lock(newKeyFramesMutex);
      doFullReConstraintTrack = true;
      newKeyFramesSignal.notify_all();
    }
    // The constraint-search thread clears the request after a full pass.
    waitForFinalizeStep([] { return !doFullReConstraintTrack; });
  }

  zarn::printLine("Finalizing Graph... optimizing!!");
  if (slamEnabled) {
    finalOptimizationRequested = true;
    {
      std::lock_guard<std::mutex> lock(newConstraintMutex);
      newConstraintAdded = true;
      newConstraintSignal.notify_all();
    }
    waitForFinalizeStep([this] { return !finalOptimizationRequested; });
  }

  zarn::printLine("Finalizing Graph... publishing!!");
  notifyMappingThread();
  {
    // Two full mapping passes: a pass under way now is not a full one.
    std::unique_lock<std::mutex> lock(newFrameMappedMutex);
    const std::uint64_t target = mappingPassCount + (mappingPassActive ? 3 : 2);
    while (mappingPassCount < target && keepRunning && !threadFailed)
      newFrameMappedSignal.wait_for(lock, kMappingWait);
  }
  zarn::printLine("Done Finalizing Graph.!!");
}

bool SlamSystem::isSettled() {
  if (!keepRunning || threadFailed) return true;
  if (trackingGood) {
    {
      std::lock_guard<std::mutex> lock(newFrameMappedMutex);
      if (mappingPassActive) return false;
    }
    std::lock_guard<std::mutex> lock(unmappedTrackedFramesMutex);
    if (doMapping && (!unmappedTrackedFrames.empty() || keyframeRequested)) return false;
  } else if (!relocalizer.isRunning() || relocalizer.waitResult(0) || !relocalizer.waitUntilIdle(0)) {
    // Lost: the mapping thread starts the search, the workers try the latest
    // frame, and a match found is taken by the next mapping pass. (A lost
    // engine's mapping passes run back to back, each waiting for a match.)
    return false;
  }
  if (slamEnabled) {
    if (constraintsPending()) return false;
    {
      std::lock_guard<std::mutex> lock(newConstraintMutex);
      if (newConstraintAdded || optimizationPassActive) return false;
    }
    if (unmergedOptimizationResult) return false;
  }
  return !meshBuildTaskRunning();
}

void SlamSystem::waitUntilSettled() {
  // Polled: the conditions belong to five threads with locks of their own.
  // A mapping thread asleep in its timed wait is woken for work that waits
  // for it (a result to merge, a search to start).
  while (!isSettled()) {
    notifyMappingThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SlamSystem::addTimingSamples() {
  depthMap->addTimingSample();
  timings.sampleRates(timing::Clock::now());
}

void SlamSystem::requestDepthMapScreenshot(const std::string& file) {
  depthMapScreenshotFile = file;
  depthMapScreenshotRequested = true;
}

std::shared_ptr<Frame> SlamSystem::getCurrentKeyFrame() {
  std::lock_guard<std::mutex> lock(currentKeyFrameMutex);
  return currentKeyFrame;
}

std::shared_ptr<Frame> SlamSystem::getLatestTrackedFrame() {
  std::lock_guard<std::mutex> lock(latestTrackedFrameMutex);
  return latestTrackedFrame;
}

void SlamSystem::notifyMappingThread() {
  std::lock_guard<std::mutex> lock(unmappedTrackedFramesMutex);
  unmappedTrackedFramesSignal.notify_one();
}

int SlamSystem::getUnmappedFrameCount() {
  std::lock_guard<std::mutex> lock(unmappedTrackedFramesMutex);
  return static_cast<int>(unmappedTrackedFrames.size());
}

}  // namespace velan

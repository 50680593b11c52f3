/*
 * Defines the process-wide settings with their starting values, and the key handler that changes
 * some of them at run time. The handler only stores into atomics; it takes no lock and wakes no
 * thread, so a key takes effect when an engine thread next reads the flag. Requests are only ever
 * set here, and pressing a key again while its request is pending adds nothing.
 */
#include "slam/Settings.h"

namespace velan {

std::atomic<bool> doSlam{true};
std::atomic<bool> manualTrackingLossIndicated{false};
std::atomic<bool> fullResetRequested{false};
std::atomic<bool> doFullReConstraintTrack{false};
std::atomic<bool> onSceenInfoDisplay{false};
std::atomic<bool> dumpMap{false};
std::atomic<int> debugDisplay{1};

// When false, queued frames and keyframe requests no longer cut short the mapping thread's wait,
// and isSettled ignores them.
bool doMapping = true;
bool doKFReActivation = false;
float KFDistWeight = 3.2f;
float KFUsageWeight = 2.2f;
float relocalizationTH = 0.7f;
float loopclosureStrictness = 1.5f;
int maxLoopClosureCandidates = 1;
float minUseGrad = 2.0f;
float cameraPixelNoise2 = 16.0f;
float depthSmoothingFactor = 1.0f;
bool useSubpixelStereo = true;
bool allowNegativeIdepths = true;
bool multiThreading = true;
bool useAffineLightningEstimation = false;
bool displayDepthMap = false;
bool plotTracking = false;
bool plotTrackingIterationInfo = false;
bool plotSim3TrackingIterationInfo = false;
bool plotStereoImages = false;
std::atomic<bool> saveAllTrackingStages{false};
std::atomic<bool> saveAllTrackingStagesInternal{false};
bool autoRunWithinFrame = true;
bool printPropagationStatistics = false;

// Plain integers without a lock of their own, so two workers' records must not be added at the
// same time.
RunningStats runningStats;

bool saveKeyframes = true;
int maxOptimizationIterations = 1;
bool autoRun = true;
float freeDebugParam1 = 1.0f, freeDebugParam2 = 1.0f, freeDebugParam3 = 1.0f, freeDebugParam4 = 1.0f,
      freeDebugParam5 = 1.0f;
std::string packagePath;
int propagateKeyFrameDepthCount = 0;
bool useFabMap = false, useMotionModel = false, continuousPCOutput = false, saveLoopClosureImages = false,
     saveAllTracked = false;
bool printOverallTiming = false, printMappingTiming = false, printThreadingInfo = false,
     printRelocalizationInfo = false, printOptimizationInfo = false, printConstraintSearchInfo = false,
     printKeyframeSelectionInfo = false, printMemoryDebugInfo = false, printFrameBuildDebugInfo = false,
     printTrackingIterationInfo = false, printLineStereoFails = false, printLineStereoStatistics = false,
     printRegularizeStatistics = false, printObservePurgeStatistics = false, printObserveStatistics = false,
     printFillHolesStatistics = false;

namespace Util {
std::atomic<bool> imageThreadKeepRunning{true};
}

void handleKey(char key) {
  switch (key) {
    case 'r': case 'R': fullResetRequested = true; break;
    case 'm': case 'M': dumpMap = true; break;
    // A constraint-search thread asleep in its timed wait sees this once the wait ends, after
    // about 500 ms at most. It clears the flag after the pass, so a press during a pass starts no
    // second one.
    case 'p': case 'P': doFullReConstraintTrack = true; break;
    case 'o': case 'O': onSceenInfoDisplay = !onSceenInfoDisplay; break;
    case 'l': case 'L': manualTrackingLossIndicated = true; break;
    case 'd': case 'D': debugDisplay = (debugDisplay + 1) % 6; break;
    // Adding 5 modulo 6 steps back by one without going negative: 3 gives 8 % 6 = 2, and 0 wraps
    // to 5.
    case 'e': case 'E': debugDisplay = (debugDisplay + 5) % 6; break;
    default: break;
  }
}

}  // namespace velan

// Process-wide tuning settings of the SLAM engine, with compiled defaults.
//
// No file or environment variable sets them. The settings that change while
// the engine runs (the SLAM switch, the read-once requests and the debug key
// handler's switches) are atomics because engine threads read them while a
// host or frame thread writes them; the rest are constants in practice and
// plain globals.
#pragma once

#include <atomic>
#include <string>

#include "slam/depth/RunningStats.h"

namespace velan {

// Written at run time.
extern std::atomic<bool> doSlam;
extern std::atomic<bool> manualTrackingLossIndicated;
extern std::atomic<bool> fullResetRequested;
extern std::atomic<bool> doFullReConstraintTrack;
extern std::atomic<bool> onSceenInfoDisplay;
extern std::atomic<bool> dumpMap;
extern std::atomic<int> debugDisplay;
// Stage saving of one frame tracking, requested and cleared while other
// threads' trackers read it.
extern std::atomic<bool> saveAllTrackingStages;
extern std::atomic<bool> saveAllTrackingStagesInternal;

// Read by the engine.
extern bool doMapping;
extern bool doKFReActivation;
extern float KFDistWeight;
extern float KFUsageWeight;
extern float relocalizationTH;
extern float loopclosureStrictness;
extern int maxLoopClosureCandidates;
extern float minUseGrad;
extern float cameraPixelNoise2;
extern float depthSmoothingFactor;
extern bool useSubpixelStereo;
extern bool allowNegativeIdepths;
extern bool multiThreading;
extern bool useAffineLightningEstimation;
extern bool displayDepthMap;
extern bool plotTracking;
extern bool plotTrackingIterationInfo;
extern bool plotSim3TrackingIterationInfo;
extern bool plotStereoImages;
extern bool autoRunWithinFrame;
extern bool printPropagationStatistics;

// Collected by the depth-map workers.
extern RunningStats runningStats;

// Defined for completeness; no operation reads them.
extern bool saveKeyframes;
extern int maxOptimizationIterations;
extern bool autoRun;
extern float freeDebugParam1, freeDebugParam2, freeDebugParam3, freeDebugParam4, freeDebugParam5;
extern std::string packagePath;
extern int propagateKeyFrameDepthCount;
extern bool useFabMap, useMotionModel, continuousPCOutput, saveLoopClosureImages, saveAllTracked;
extern bool printOverallTiming, printMappingTiming, printThreadingInfo, printRelocalizationInfo,
    printOptimizationInfo, printConstraintSearchInfo, printKeyframeSelectionInfo, printMemoryDebugInfo,
    printFrameBuildDebugInfo, printTrackingIterationInfo, printLineStereoFails, printLineStereoStatistics,
    printRegularizeStatistics, printObservePurgeStatistics, printObserveStatistics, printFillHolesStatistics;

namespace Util {
extern std::atomic<bool> imageThreadKeepRunning;
}

// Debug key handler: 'r' full reset, 'm' dump map, 'p' full re-constraint
// track, 'o' toggle on-screen info, 'l' manual tracking loss, 'd'/'e' next or
// previous depth display mode (0 to 5). Case-insensitive; other keys do nothing.
void handleKey(char key);

}  // namespace velan

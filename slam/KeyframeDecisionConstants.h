// The engine's keyframe decisions, every threshold named once with its reason:
// when a tracked frame asks for a new keyframe, when a poorly tracked frame
// counts as lost, which keyframes are kept, scanned or re-activated.
// (The weights of the keyframe score, KFDistWeight and KFUsageWeight, are
// run-time settings in slam/Settings.h.)
#pragma once

#include <cstddef>

namespace velan {
namespace keyframe_decisions {

// --- Frame tracking (frame thread) --------------------------------------

// Keyframes the engine must have made before a frame whose share of good
// points is too low counts as lost: the first keyframes' depth is still
// random or barely refined, so their residuals say little.
constexpr int kKeyframesBeforeLossCheck = 5;
// Depth updates the current keyframe needs (more than this) before tracked
// frames get a keyframe score: before them, its mean inverse depth that the
// score's distance is scaled by is not yet reliable.
constexpr int kDepthUpdatesBeforeScoring = 5;

// The score a frame must exceed to ask for a new keyframe rises from
// kScoreThresholdStart by kScoreThresholdRise over the first
// kScoreThresholdRampKeyframes listed keyframes, up to kScoreThresholdMax:
// a young map takes keyframes more readily.
constexpr float kScoreThresholdStart = 0.2f;
constexpr float kScoreThresholdRise = 0.8f;
constexpr float kScoreThresholdRampKeyframes = 5.0f;
constexpr float kScoreThresholdMax = 1.0f;
// Below this many listed keyframes the threshold is scaled down once more.
constexpr int kYoungMapKeyframes = 5;
constexpr float kYoungMapThresholdFactor = 0.7f;

// --- Mapping (mapping thread) -------------------------------------------

// Depth updates a keyframe needs to be finished into the map when it is
// given up; one with fewer is discarded.
constexpr int kDepthUpdatesToKeep = 5;
// With mapping off, a frame scoring above this makes the mapping thread look
// for a stored keyframe to re-activate, accepting candidates that score
// below kReactivationScoreShare of the frame's own score.
constexpr float kReactivationScore = 1.0f;
constexpr float kReactivationScoreShare = 0.75f;
// With SLAM on, a keyframe goes to the scanner only once the keyframe list
// holds this many keyframes with it (the map's first keyframes still move
// much under the pose graph).
constexpr int kFirstScannedListLength = 6;

}  // namespace keyframe_decisions
}  // namespace velan

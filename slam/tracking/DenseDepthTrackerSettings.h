// Levenberg-Marquardt settings carried by every direct tracker instance.
#pragma once

#include "slam/frames/PyramidLevels.h"

namespace velan {

struct DenseDepthTrackerSettings {
  float dampingDecrease = 0.5f;
  float dampingIncreaseBase = 2.0f;

  // Per pyramid level. No tracker runs on level 0; its entries are zero.
  float initialDamping[PYRAMID_LEVELS];
  float minStepSquared[PYRAMID_LEVELS];
  float convergenceRatio[PYRAMID_LEVELS];
  int iterationLimit[PYRAMID_LEVELS];

  // The short test alignment against a keyframe's stored coarsest cloud.
  float quickInitialDamping = 0.0f;
  float quickMinStepSquared = 0.001f;
  float quickConvergenceRatio = 0.98f;
  float quickIterationLimit = 5.0f;  // compared with the iteration index as a float

  float huberThreshold = 3.0f;
  float varianceWeight = 1.0f;

  DenseDepthTrackerSettings() {
    static constexpr int kIterationLimits[PYRAMID_LEVELS] = {0, 20, 50, 100, 100};
    for (int level = 0; level < PYRAMID_LEVELS; ++level) {
      const bool tracked = level > 0;
      initialDamping[level] = 0.0f;
      minStepSquared[level] = tracked ? 1e-8f : 0.0f;
      convergenceRatio[level] = tracked ? 0.999f : 0.0f;
      iterationLimit[level] = kIterationLimits[level];
    }
  }
};

}  // namespace velan

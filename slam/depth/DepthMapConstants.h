// Constants and small helpers shared by the depth map's sources.
#pragma once

#include <cmath>

#include <opencv2/core.hpp>

namespace velan {
namespace depthmap {

// Hypotheses.
constexpr float kMaxVariance = 0.25f;         // a larger variance ends a hypothesis
constexpr int kValidityNew = 5;               // validity of a stereo-created hypothesis
constexpr int kValidityStep = 5;              // validity gained per fusion, lost per ambiguous match
constexpr float kValidityCeilingBase = 5.0f;  // ceiling = base + span * max gradient / 255
constexpr float kValidityCeilingSpan = 250.0f;
constexpr float kVarianceGrowthFailed = 1.1f;       // after a failed or inconsistent update
constexpr float kVarianceGrowthPrediction = 1.01f;  // before fusing
constexpr float kRandomInitVariance = 0.125f;       // random and hole-filled hypotheses
constexpr int kRandomInitValidity = 20;
constexpr int kPropagatedValidityCeiling = 255;
constexpr int kSmoothingValidityThreshold = 24;  // what every caller of the smoothing passes

// Stereo search.
constexpr float kMinEplLengthSquared = 1.0f;
constexpr float kMinEplGradSquared = 4.0f;
constexpr float kMinEplAngleSquared = 0.09f;
constexpr float kMaxSearchIdepth = 20.0f;
constexpr float kRescaleMin = 0.7f, kRescaleMax = 1.4f;
constexpr float kMinPointDepth = 0.001f;
constexpr float kMaxEplLength = 30.0f;
constexpr float kMinEplLength = 3.0f;
constexpr float kBorderMargin = 7.0f;
constexpr float kMinEplLengthCropped = 8.0f;
constexpr float kMaxErrorStereo = 5200.0f;
constexpr float kMinDistanceErrorStereo = 1.5f;
constexpr float kDivisionEps = 1e-10f;

// Smoothing.
constexpr float kRegularizeDistanceVariance = 0.005625f;  // per squared pixel, times depthSmoothingFactor^2

// Inverse depths are kept at least this far from 0, sign kept (0 counts as positive).
constexpr float kMinIdepthMagnitude = 1e-10f;
inline float awayFromZero(float idepth) {
  if (std::fabs(idepth) < kMinIdepthMagnitude) return idepth < 0 ? -kMinIdepthMagnitude : kMinIdepthMagnitude;
  return idepth;
}

// An 8-bit three-channel copy of a float grey image of the given size.
cv::Mat greyToColour(const float* image, int width, int height);

}  // namespace depthmap
}  // namespace velan

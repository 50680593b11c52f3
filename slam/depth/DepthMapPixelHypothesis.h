// One pixel of a keyframe's semi-dense inverse-depth estimate.
#pragma once

#include <opencv2/core.hpp>

namespace velan {

class DepthMapPixelHypothesis {
 public:
  // Below this blacklist count a pixel gets no new hypothesis from stereo.
  static constexpr int kBlacklistedBelow = -1;

  // The pixel has a hypothesis.
  bool valid = false;
  // 0 normally; decremented at each failed stereo or smoothing test.
  int blacklistCount = 0;
  // Id of the first reference frame usable for the next stereo update; 0 = any.
  float stereoSkipUntilId = 0;
  // Confidence counter: grows with successful updates, capped.
  int validityCount = 0;
  float idepth = 0;
  float idepthVar = 0;
  // Regularised values; -1 until the first regularisation.
  float smoothedIdepth = -1;
  float smoothedIdepthVar = -1;

  // Invalid, not blacklisted.
  DepthMapPixelHypothesis() = default;

  // A new valid hypothesis, not yet regularised.
  DepthMapPixelHypothesis(float idepth, float idepthVar, int validityCount)
      : valid(true), validityCount(validityCount), idepth(idepth), idepthVar(idepthVar) {}

  // A new valid hypothesis with its regularised values.
  DepthMapPixelHypothesis(float idepth, float smoothedIdepth, float idepthVar, float smoothedIdepthVar,
                          int validityCount)
      : valid(true),
        validityCount(validityCount),
        idepth(idepth),
        idepthVar(idepthVar),
        smoothedIdepth(smoothedIdepth),
        smoothedIdepthVar(smoothedIdepthVar) {}

  // Display colour (blue, green, red) by the debug display mode
  // (velan::debugDisplay): 0/1 rainbow of smoothed/raw inverse depth,
  // 2 validity, 3/4 smoothed/raw variance, 5 frames until the next stereo
  // update relative to lastFrameID.
  cv::Vec3b getVisualizationColor(int lastFrameID) const;

  // The rainbow colour of an inverse depth (mode 0 and 1 above): white for a
  // negative value, otherwise red near 0, green near 1 and blue near 2.
  static cv::Vec3b rainbowColor(float idepth);
};

}  // namespace velan

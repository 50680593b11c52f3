/*
 * Turns one pixel's estimate into a debug colour: the global display mode picks a field, and the
 * field is scaled to a byte or passed through the rainbow scale. It reads the hypothesis without
 * changing it.
 */
#include "slam/depth/DepthMapPixelHypothesis.h"

#include <algorithm>
#include <cmath>

#include "slam/Settings.h"

namespace velan {

namespace {
// Cut to 0..255, then truncate.
unsigned char toByte(float value) {
  // The argument order matters: std::max(0.0f, NaN) returns its first argument, so a NaN becomes 0
  // before the cast.
  return static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, value)));
}
}  // namespace

cv::Vec3b DepthMapPixelHypothesis::rainbowColor(float id) {
  if (id < 0) return cv::Vec3b(255, 255, 255);
  const unsigned char r = toByte(std::fabs(0 - id) * 255);
  const unsigned char g = toByte(std::fabs(1 - id) * 255);
  const unsigned char b = toByte(std::fabs(2 - id) * 255);
  return cv::Vec3b(255 - r, 255 - g, 255 - b);
}

cv::Vec3b DepthMapPixelHypothesis::getVisualizationColor(int lastFrameID) const {
  switch (debugDisplay.load()) {
    case 0:
      return rainbowColor(smoothedIdepth);
    case 1:
      return rainbowColor(idepth);
    case 2: {
      const unsigned char v = toByte(static_cast<float>(validityCount));
      return cv::Vec3b(0, v, v);
    }
    case 3:
    case 4: {
      const float var = debugDisplay.load() == 3 ? smoothedIdepthVar : idepthVar;
      const float s = std::min(255.0f, -0.5f * std::log10(var) * 255 * 0.333f);
      // A variance above 1 makes s negative and ends here; 0.01 gives s = 84.9 and the colour
      // (171, 84, 0).
      if (!(s >= 0)) return cv::Vec3b(0, 0, 255);
      const unsigned char sb = static_cast<unsigned char>(s);
      return cv::Vec3b(255 - sb, sb, 0);
    }
    case 5: {
      // Ten frames to wait give 25; a frame already reached gives 0.
      const unsigned char v = toByte((stereoSkipUntilId - lastFrameID) * 2.55f);
      return cv::Vec3b(v, 0, v);
    }
    default:
      return cv::Vec3b(255, 255, 255);
  }
}

}  // namespace velan

// The end of a scan: the plug-in copies the mesh of a finished build on the
// next frame it gets, so the host waits for the last build as a camera held
// still would, sending the last frame again at the frame rate.
#pragma once

#include <chrono>
#include <string>

#include <opencv2/core.hpp>

#include "KestorPlugin.h"

namespace kestorhost {

struct HeldCameraSettings {
  // The mesh counts must stay positive and unchanged this long after the
  // last keyframe file appeared (a build ends a few seconds after its keyframe).
  std::chrono::milliseconds settle{5000};
  // When nothing has changed for this long (no keyframe file, no new mesh
  // counts) the host stops waiting and says so.
  std::chrono::milliseconds bound{180000};
};

// The last frame as the host sent it: pixels in the plug-in's layout.
struct HeldFrame {
  cv::Mat pixels;
  int channels = 0;
};

// Sends frame at frameRate until the mesh counts read through
// native_getMeshVerticesSize are positive and have not changed for the
// settle time since the last keyframe file of scannerFolder appeared, or the
// bound passes. Without a keyframe file no build can come: nothing is sent.
// Prints one line when the hold begins (unless quiet) and one when it ends:
// how long it took, or that the bound passed.
void holdUntilMeshSettles(KestorPlugin& plugin, const HeldFrame& frame, double frameRate,
                          const std::string& scannerFolder, bool quiet, const HeldCameraSettings& settings = {});

}  // namespace kestorhost

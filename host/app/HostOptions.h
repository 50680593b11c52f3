// The host's command line.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "PixelFormat.h"

namespace kestorhost {

struct HostOptions {
  // Exactly one of the two inputs is set.
  std::string imageFolder;  // --images
  std::string videoFile;    // --video

  // At most one of the two; with neither, an image folder's "intrinsics.txt" is used.
  std::string intrinsicsList;  // --intrinsics fx,fy,cx,cy
  std::string intrinsicsFile;  // --intrinsics-file

  std::string pluginPath;             // --plugin; empty: look next to the executable
  std::optional<bool> slam;           // --slam on|off; unset: the plug-in's default
  // --odometry-resize on|off: off runs the engine at the frame's size (the plug-in's default is on).
  bool odometryResize = true;
  bool debug = false;                 // --debug
  std::string scannerFolder;          // --scanner; empty: no scanner
  std::string meshPath;               // --mesh <file.ply>; empty: the mesh is not written
  // --voxel divisions,minPoints: the mesh build's voxel filter; unset: the plug-in's (500,2).
  std::optional<std::pair<int, int>> voxel;

  // At most one of the two; with neither, no marker is searched.
  std::string markerImage;            // --marker <image>
  std::string cloudMarkerFile;        // --cloud-marker <file.yaml>
  std::optional<int> markerPoseType;  // --marker-pose-type 1|2; unset: the plug-in's default

  PixelFormat format = PixelFormat::Rgb;      // --format
  std::string trajectoryPath = "trajectory.txt";  // --trajectory
  long maxFrames = 0;                 // --max-frames; 0: every frame
  double fps = 0;                     // --fps; 0: the video's rate, else 30
  bool quiet = false;                 // --quiet
  bool realtime = false;              // --realtime: frames are fed at the frame rate, as a camera would
  bool help = false;                  // --help
};

// The frame rates a camera can have: a slower rate would make --realtime wait
// for ever between frames, a faster one gives timestamps the trajectory's
// microseconds cannot tell apart.
constexpr double kMinFrameRate = 0.1;
constexpr double kMaxFrameRate = 1000.0;
bool frameRateUsable(double rate);
// "0.1 to 1000", for messages.
std::string frameRateBounds();

// Parses argv; accepts "--name value" and "--name=value". Throws UsageError
// naming the offending argument.
HostOptions parseHostOptions(int argc, const char* const* argv);

// The synopsis printed by --help and after a usage error.
const char* usageText();

}  // namespace kestorhost

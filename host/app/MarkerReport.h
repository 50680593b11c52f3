// The marker result line of a frame whose events report the marker found:
// "frame <i>: marker position x y z quaternion qx qy qz qw scale s centre u v".
#pragma once

#include <string>

#include "KestorPlugin.h"

namespace kestorhost {

struct MarkerReading {
  float position[3] = {0, 0, 0};       // the marker position the plug-in reports
  float quaternion[4] = {0, 0, 0, 1};  // its orientation, x, y, z, w
  float scale = 0;                     // the plug-in's marker scale
  float centre[2] = {0, 0};            // the marker centre in frame pixels
};

// The marker pose and centre the plug-in holds now.
MarkerReading readMarker(KestorPlugin& plugin);

// The result line for frame index frame; fixed precision, values as the
// plug-in reports them (a non-finite value prints as nan or inf).
std::string markerLine(long frame, const MarkerReading& reading);

}  // namespace kestorhost

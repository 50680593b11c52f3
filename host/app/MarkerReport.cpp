#include "MarkerReport.h"

#include <cstdio>

namespace kestorhost {

MarkerReading readMarker(KestorPlugin& plugin) {
  MarkerReading reading;
  // The odometry pose at the marker's detection is not part of the line.
  float odometryQuaternion[4] = {0, 0, 0, 1};
  float odometryPosition[3] = {0, 0, 0};
  plugin.getMarkerTrackerPose(odometryQuaternion, odometryPosition, reading.quaternion, reading.position,
                              &reading.scale);
  plugin.getMarkerCenter(reading.centre);
  return reading;
}

std::string markerLine(long frame, const MarkerReading& r) {
  char line[1024];  // room for ten values of the float range
  std::snprintf(line, sizeof line,
                "frame %ld: marker position %.6f %.6f %.6f quaternion %.6f %.6f %.6f %.6f scale %.6f centre %.2f %.2f",
                frame, double(r.position[0]), double(r.position[1]), double(r.position[2]), double(r.quaternion[0]),
                double(r.quaternion[1]), double(r.quaternion[2]), double(r.quaternion[3]), double(r.scale),
                double(r.centre[0]), double(r.centre[1]));
  return line;
}

}  // namespace kestorhost

// The cloud-marker file: an OpenCV YAML file with the keys
//   "FramesCount"  number F of frame blocks,
//   "MarkerSize"   the writer's count of marker points,
//   "CamMatrix"    3x3 double camera matrix of the scan,
// and for every block i = 0 .. F-1 (index appended in decimal):
//   "Points" i          flow sequence of reals, x y z per point,
//   "RGBColors" i       flow sequence of reals, three per point,
//   "FrameKeypoints" i  flow sequence, seven numbers per keypoint
//                       (x, y, size, angle, response, octave, class id),
//   "FrameDescriptors" i  matrix, one row per keypoint.
// The writer writes the flat sequences above. The reader also accepts
// sequences of per-point (per-keypoint) sequences, the layout other OpenCV
// versions write for point and keypoint lists.
#pragma once

#include <string>

#include "vision/com/CloudMarkerParameters.h"

namespace ormo {
namespace com {

// Writes the marker under path; "FramesCount" is the number of entries and
// "MarkerSize" marker.markerSize. False when the file cannot be written.
bool writeCloudMarkerFile(const std::string& path, const CloudMarkerParameters& marker,
                          const cv::Mat& cameraMatrix);

// Reads the file at path into marker. Refuses, with the reason in `error` and
// marker left empty, a file that cannot be opened or parsed, a missing or
// non-integer "FramesCount", a frame count that is negative or larger than the
// file's blocks could hold, a block with a missing key or a node of the wrong
// kind, numbers that are not finite, a block whose points, colours, keypoints
// and descriptor rows differ in number, and descriptor blocks of different
// types or widths. "MarkerSize" is read when it is an integer (else 0) and
// "CamMatrix" is ignored. Nothing in a file can make it throw.
bool readCloudMarkerFile(const std::string& path, CloudMarkerParameters& marker, std::string& error);

}  // namespace com
}  // namespace ormo

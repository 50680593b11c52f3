// The camera trajectory in TUM format, one line per tracked frame:
// "timestamp tx ty tz qx qy qz qw".
#pragma once

#include <string>
#include <vector>

#include "kestor/NativePlugin.h"

namespace kestorhost {

class TrajectoryWriter {
 public:
  // Checks at once that the file can be written (its folder exists and is
  // writable, the path is not a folder), so that a long run does not fail at
  // its very end. Throws HostError otherwise. The file itself is written only
  // by write(), so a run that fails leaves no partial trajectory behind.
  explicit TrajectoryWriter(std::string path);

  // Adds the plug-in's pose record (translation x, y, z, quaternion x, y, z, w
  // of the camera-to-world similarity, whose quaternion norm is the scale).
  // The quaternion is normalised for the file. Returns false, adding nothing,
  // when the record holds a non-finite value or a zero quaternion.
  bool add(double timestamp, const float pose[kestor::kPoseRecordFloats]);

  // Writes every added line; throws HostError when writing fails.
  void write() const;

  const std::string& path() const { return m_path; }
  std::size_t size() const { return m_lines.size(); }

 private:
  std::string m_path;
  std::vector<std::string> m_lines;
};

}  // namespace kestorhost

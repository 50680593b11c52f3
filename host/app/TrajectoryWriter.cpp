/*
 * Collects poses in memory as finished text lines and puts them on disk in one go at the end. The
 * constructor tests the path up front, add() filters and formats, and write() replaces the content
 * of an existing file.
 */
#include "TrajectoryWriter.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "HostError.h"

namespace fs = std::filesystem;

namespace kestorhost {

TrajectoryWriter::TrajectoryWriter(std::string path) : m_path(std::move(path)) {
  std::error_code error;
  if (m_path.empty()) throw HostError("empty trajectory path");
  if (fs::is_directory(m_path, error)) throw HostError("trajectory path is a folder: " + m_path);
  fs::path folder = fs::path(m_path).parent_path();
  // A bare name such as "run.txt" has an empty parent path, which means the current folder.
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, error)) throw HostError("folder of the trajectory file not found: " + folder.string());
  const bool exists = fs::exists(m_path, error);
  // An existing file must be writable itself; a new one needs a writable folder to be created in.
  const std::string probe = exists ? m_path : folder.string();
  if (access(probe.c_str(), W_OK) != 0) throw HostError("trajectory file cannot be written: " + m_path);
}

bool TrajectoryWriter::add(double timestamp, const float pose[kestor::kPoseRecordFloats]) {
  for (int i = 0; i < kestor::kPoseRecordFloats; ++i) {
    if (!std::isfinite(pose[i])) return false;
  }
  const double qx = pose[kestor::kPoseQx], qy = pose[kestor::kPoseQy], qz = pose[kestor::kPoseQz],
               qw = pose[kestor::kPoseQw];
  // Squaring in double keeps large float components from overflowing. The quaternion (0, 0, 0, 2)
  // has norm 2 and is stored as (0, 0, 0, 1); the translation is not rescaled.
  const double norm = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  if (!(norm > 0)) return false;

  char line[256];
  std::snprintf(line, sizeof line, "%.6f %.9f %.9f %.9f %.9f %.9f %.9f %.9f", timestamp,
                double(pose[kestor::kPoseX]), double(pose[kestor::kPoseY]), double(pose[kestor::kPoseZ]), qx / norm, qy / norm, qz / norm, qw / norm);
  m_lines.emplace_back(line);
  return true;
}

void TrajectoryWriter::write() const {
  std::ofstream file(m_path, std::ios::out | std::ios::trunc);
  if (!file) throw HostError("cannot write trajectory file: " + m_path);
  for (const std::string& line : m_lines) file << line << '\n';
  // Closing flushes the buffer, so a full disk may show up only here; the check has to follow it.
  file.close();
  if (!file) throw HostError("cannot write trajectory file: " + m_path);
}

}  // namespace kestorhost

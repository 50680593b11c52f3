// The end of a scan: the host waits for the mesh build that is still running
// and reports what the scan left in the scanner folder.
#pragma once

#include <filesystem>
#include <string>

#include "KestorPlugin.h"

namespace kestorhost {

// Waits until no mesh build runs, printing one line when it has to wait and
// one when the build has ended.
void waitForMeshBuild(KestorPlugin& plugin);

struct TexturedModel {
  std::string objPath;  // empty: no model
  long vertices = 0;
  long faces = 0;
  long textureImages = 0;
};

struct ScanFiles {
  long images = 0;      // frame-<i>.jpg, numbered from 0 without a gap
  long depthFiles = 0;  // depthMap-frame-<i>.dm, likewise
  TexturedModel lastModel;
};

// The keyframe files of the scan and the newest textured model written at or
// after `since` (a model of an earlier scan in the same folder is not this run's).
ScanFiles findScanFiles(const std::string& folder, std::filesystem::file_time_type since);

// The result lines of a scan.
void printScanReport(const std::string& folder, const ScanFiles& files);

}  // namespace kestorhost

// What a scan left in the scanner folder, and its report.
#pragma once

#include <filesystem>
#include <string>

namespace kestorhost {

struct TexturedModel {
  std::string objPath;  // empty: no model
  long vertices = 0;
  long faces = 0;
  long textureImages = 0;
};

struct ScanFiles {
  long images = 0;      // frame-<i>.jpg, numbered from 0 without a gap
  long depthFiles = 0;  // depthMap-frame-<i>.dm, likewise
  long scannedPoints = 0;  // pixels with a depth, over those depth files
  TexturedModel lastModel;
};

// The keyframe files of the scan and the newest textured model written at or
// after `since` (a model of an earlier scan in the same folder is not this run's).
ScanFiles findScanFiles(const std::string& folder, std::filesystem::file_time_type since);

// The result lines of a scan.
void printScanReport(const std::string& folder, const ScanFiles& files);

}  // namespace kestorhost

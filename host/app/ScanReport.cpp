/*
 * Works out what a scan produced from the files in its folder, then prints it. Keyframe files are
 * counted by probing consecutive numbers, and each counted depth file is opened to total its valid
 * pixels. A pass over the directory then picks the latest textured model, and only that one is
 * read for its vertices, faces and texture images. A depth file that OpenCV cannot read adds zero
 * instead of ending the report.
 */
#include "ScanReport.h"

#include <fstream>
#include <system_error>

#include <opencv2/core.hpp>

#include "HostConsole.h"

namespace fs = std::filesystem;

namespace kestorhost {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Files prefix + i + suffix for i = 0, 1, ... up to the first missing one:
// the files of this scan (an earlier, longer scan may have left more).
long countNumbered(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
  long count = 0;
  std::error_code error;
  while (fs::exists(folder / (prefix + std::to_string(count) + suffix), error)) ++count;
  return count;
}

// Counts the vertex and face lines of an OBJ file.
void countObjElements(TexturedModel& model) {
  std::ifstream in(model.objPath);
  std::string line;
  while (std::getline(in, line)) {
    // The space in the prefix matters: it keeps "vt " and "vn " lines out of the vertex count.
    if (startsWith(line, "v ")) ++model.vertices;
    if (startsWith(line, "f ")) ++model.faces;
  }
}

// The pixels with a depth in the keyframe's depth file (an OpenCV storage
// whose "depthMap" holds -1 or 0 where the engine accepted no depth).
long countScannedPoints(const fs::path& depthFile) {
  cv::Mat depth;
  try {
    cv::FileStorage storage(depthFile.string(), cv::FileStorage::READ);
    if (!storage.isOpened()) return 0;
    storage["depthMap"] >> depth;
  } catch (const cv::Exception&) {
    return 0;
  }
  // countNonZero takes a single channel only, hence the type test. The comparison gives a mask, so
  // of the depths -1, 0, NaN and 2.5 just the last one counts.
  if (depth.empty() || depth.type() != CV_32F) return 0;
  return cv::countNonZero(depth > 0);
}

long countTextureImages(const fs::path& folder, const std::string& stem) {
  long count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // The underscore after the stem separates models whose names share a beginning: for
    // textured_1, the image textured_12_0.jpg is not counted.
    if (startsWith(name, stem + "_") && endsWith(name, ".jpg")) ++count;
  }
  return count;
}

}  // namespace

ScanFiles findScanFiles(const std::string& folder, fs::file_time_type since) {
  ScanFiles files;
  files.images = countNumbered(folder, "frame-", ".jpg");
  files.depthFiles = countNumbered(folder, "depthMap-frame-", ".dm");
  for (long i = 0; i < files.depthFiles; ++i)
    files.scannedPoints += countScannedPoints(fs::path(folder) / ("depthMap-frame-" + std::to_string(i) + ".dm"));

  fs::file_time_type newest = since;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!startsWith(name, "textured_") || !endsWith(name, ".obj")) continue;
    const fs::file_time_type written = fs::last_write_time(entry.path(), error);
    // Raising the limit to each accepted time leaves the newest model at the end, whatever order
    // the directory is listed in. Equal times pass, so a model stamped exactly `since` counts; a
    // file whose time cannot be read is skipped.
    if (error || written < newest) continue;
    newest = written;
    files.lastModel.objPath = entry.path().string();
  }
  if (!files.lastModel.objPath.empty()) {
    countObjElements(files.lastModel);
    files.lastModel.textureImages = countTextureImages(folder, fs::path(files.lastModel.objPath).stem().string());
  }
  return files;
}

void printScanReport(const std::string& folder, const ScanFiles& files) {
  printResultLine("scanner folder: " + folder);
  printResultLine("keyframes recorded: " + std::to_string(files.depthFiles) + " (" + std::to_string(files.images) +
                  " frame-<i>.jpg images, " + std::to_string(files.depthFiles) + " depthMap-frame-<i>.dm files)");
  printResultLine("scanned points: " + std::to_string(files.scannedPoints) + " (pixels with depth over " +
                  std::to_string(files.depthFiles) + " keyframes)");
  const TexturedModel& model = files.lastModel;
  if (model.objPath.empty()) {
    printResultLine("textured model: none written by this scan");
    return;
  }
  printResultLine("textured model: " + model.objPath + " (" + std::to_string(model.vertices) + " vertices, " +
                  std::to_string(model.faces) + " faces, " + std::to_string(model.textureImages) +
                  " texture images)");
}

}  // namespace kestorhost

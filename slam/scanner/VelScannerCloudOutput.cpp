// The scanner's write-outs of what it has recorded: the keyframe poses as a
// YAML file, the cloud-marker points as PLY and PCD files and as arrays, the
// record moved to its centroid, and a mesh built straight from the record.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Reconstruction/src/Reconstructor.h"
#include "kestor/Console.h"
#include "slam/scanner/PoseMatrices.h"
#include "slam/scanner/VelScanner.h"
#include "vision/com/Medians.h"
#include "vision/com/PlyHeader.h"
#include "vision/zarn/PcdHeader.h"

namespace velan::scanner {

namespace {

// Replaces the file at path with text; false when it cannot be written.
bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// A colour channel as a byte: truncated, and held to 0 .. 255 so that a
// stray value cannot wrap around.
unsigned char channelByte(float value) {
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<unsigned char>(value);
}

// The float whose bits are 0x00RRGGBB, as point-cloud tools read a packed colour.
float packedColour(const cv::Point3f& colour) {
  // The scanner's colours hold the channels in reverse order: B, G, R.
  const std::uint32_t bits = (static_cast<std::uint32_t>(channelByte(colour.z)) << 16) |
                             (static_cast<std::uint32_t>(channelByte(colour.y)) << 8) | channelByte(colour.x);
  float packed;
  std::memcpy(&packed, &bits, sizeof packed);
  return packed;
}

// Whether a file of this name may be written into the scanner folder: the
// folder is writable and the name stays inside it.
bool canWriteInto(bool folderWritable, const std::string& name, const char* caller) {
  if (!folderWritable) {
    zarn::printLine(caller, ": no writable scanner folder, nothing written");
    return false;
  }
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    zarn::printLine(caller, ": refused the file name \"", name, "\" (a name inside the scanner folder is needed)");
    return false;
  }
  return true;
}

}  // namespace

void VelScanner::saveCamPose() {
  cv::Mat rotation, translation;
  poseMatrices(kfPose, translation, rotation);
  reconstructionParams.rotations.push_back(rotation);
  reconstructionParams.translations.push_back(translation);
}

bool VelScanner::saveReconstructionDataToYaml(const std::string& name) {
  if (!canWriteInto(folderWritable, name, "saveReconstructionDataToYaml")) return false;
  const std::string path = scannerPath + name + ".yaml";
  // A pose list shorter than the keyframe count (the count restarts with new
  // intrinsics, the lists do not) writes only the poses that exist.
  const std::size_t frames =
      std::min({static_cast<std::size_t>(std::max(reconstructionParams.framesCount, 0)),
                reconstructionParams.rotations.size(), reconstructionParams.translations.size()});
  try {
    cv::FileStorage storage(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    storage << "FramesCount" << reconstructionParams.framesCount;
    storage << "CamMatrix" << cameraMatrix;
    for (std::size_t j = 0; j < frames; ++j) {
      storage << "FrameR" + std::to_string(j) << reconstructionParams.rotations[j];
      storage << "FrameT" + std::to_string(j) << reconstructionParams.translations[j];
    }
    if (writeText(path, storage.releaseAndGetString())) return true;
  } catch (const cv::Exception& e) {
    zarn::printLine("saveReconstructionDataToYaml: ", e.what());
  }
  zarn::printLine("saveReconstructionDataToYaml: cannot write ", path);
  return false;
}

bool VelScanner::exportPointCloudToPly(const std::string& name) {
  if (!canWriteInto(folderWritable, name, "exportPointCloudToPly")) return false;
  const std::string path = scannerPath + name + ".ply";
  // Replaced, not appended to: a second header inside one file is no PLY file.
  std::ofstream out(path, std::ios::trunc);
  if (!out) {
    zarn::printLine("exportPointCloudToPly: cannot write ", path);
    return false;
  }
  ormo::com::writePlyHeader(cloudMarkerParams.markerSize, out, true);
  out.precision(std::numeric_limits<float>::max_digits10);
  const std::size_t frames = std::min(cloudMarkerParams.framePoints.size(), cloudMarkerParams.frameColors.size());
  for (std::size_t f = 0; f < frames; ++f) {
    const std::vector<cv::Point3f>& points = cloudMarkerParams.framePoints[f];
    const std::vector<cv::Point3f>& colours = cloudMarkerParams.frameColors[f];
    for (std::size_t k = 0; k < std::min(points.size(), colours.size()); ++k) {
      // The header declares red, green, blue bytes; the colours are B, G, R floats.
      out << points[k].x << ' ' << points[k].y << ' ' << points[k].z << ' ' << int(channelByte(colours[k].z)) << ' '
          << int(channelByte(colours[k].y)) << ' ' << int(channelByte(colours[k].x)) << '\n';
    }
  }
  out.close();
  if (out) return true;
  zarn::printLine("exportPointCloudToPly: cannot write ", path);
  return false;
}

void VelScanner::writeStreamPCD(std::ostream& out, const std::vector<cv::Point3f>& points,
                                const std::vector<cv::Point3f>& colors) const {
  const std::streamsize previous = out.precision(std::numeric_limits<float>::max_digits10);
  for (std::size_t k = 0; k < std::min(points.size(), colors.size()); ++k)
    out << points[k].x << ' ' << points[k].y << ' ' << points[k].z << ' ' << packedColour(colors[k]) << '\n';
  out.precision(previous);
}

bool VelScanner::saveToPCD() {
  if (!canWriteInto(folderWritable, "pointcloud", "saveToPCD")) return false;
  std::stringstream text;
  zarn::savePCDHeader(text, cloudMarkerParams.markerSize);
  const std::size_t frames = std::min(cloudMarkerParams.framePoints.size(), cloudMarkerParams.frameColors.size());
  for (std::size_t f = 0; f < frames; ++f)
    writeStreamPCD(text, cloudMarkerParams.framePoints[f], cloudMarkerParams.frameColors[f]);
  const std::string path = scannerPath + "pointcloud.pcd";
  if (writeText(path, text.str())) return true;
  zarn::printLine("saveToPCD: cannot write ", path);
  return false;
}

void VelScanner::movePointCloudToOrigin() {
  if (reconstructionParams.points.empty()) return;
  const cv::Point3f centroid = ormo::com::getCentroid(reconstructionParams.points);
  for (std::vector<cv::Point3f>& frame : cloudMarkerParams.framePoints)
    for (cv::Point3f& point : frame) point -= centroid;
  for (cv::Point3f& point : reconstructionParams.points) point -= centroid;
  const cv::Mat shift = (cv::Mat_<double>(3, 1) << centroid.x, centroid.y, centroid.z);
  // A new matrix each: copies of the record handed to earlier builds share the old ones.
  for (cv::Mat& translation : reconstructionParams.translations) translation = translation - shift;
}

void VelScanner::buildMesh(const std::string& folder, Reconstructor* reconstructor, int n) {
  if (reconstructor == nullptr) {
    zarn::printLine("buildMesh: no reconstruction to build the mesh on");
    return;
  }
  reconstructor->loadReconstructionData(reconstructionParams, "frame-", folder);
  reconstructor->prepareCloud(50, folder, 7, n);
  reconstructor->reconstruct(9, 1.0f, 6);
  reconstructor->trim();
  reconstructor->saveModel(folder + "al_" + std::to_string(n));
}

std::size_t VelScanner::getCachedPointCloud(float* xyz, unsigned char* rgb, std::size_t capacity) const {
  if (xyz == nullptr || rgb == nullptr) return 0;
  // Frame after frame into one run of the arrays, never past their room.
  std::size_t written = 0;
  const std::size_t frames = std::min(cloudMarkerParams.framePoints.size(), cloudMarkerParams.frameColors.size());
  for (std::size_t f = 0; f < frames; ++f) {
    const std::vector<cv::Point3f>& points = cloudMarkerParams.framePoints[f];
    const std::vector<cv::Point3f>& colours = cloudMarkerParams.frameColors[f];
    for (std::size_t k = 0; k < std::min(points.size(), colours.size()) && written < capacity; ++k, ++written) {
      xyz[3 * written + 0] = points[k].x;
      xyz[3 * written + 1] = points[k].y;
      xyz[3 * written + 2] = points[k].z;
      rgb[3 * written + 0] = channelByte(colours[k].x);
      rgb[3 * written + 1] = channelByte(colours[k].y);
      rgb[3 * written + 2] = channelByte(colours[k].z);
    }
  }
  return written;
}

}  // namespace velan::scanner

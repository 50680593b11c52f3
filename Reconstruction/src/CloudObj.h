// The point-cloud half of the reconstruction's model.
//
// Two clouds side by side:
// - the source cloud: every point the scanner handed over during the scan, in
//   arrival order, with its colour, indexed by sourceTree, and per point the
//   frames that saw it (sourcePointCameras, one entry per frame, -1 = not seen);
// - the working cloud of a build: voxel centroids (points) with one colour,
//   normal and camera list each, indexed by tree.
// Plus the cameras of the current build (camera j belongs to column j of every
// camera list) and the scan folder where the keyframe images lie.
//
// Threads: fillInRTree runs on the engine's mapping thread while a build may
// run on its own task. The source fields (sourceTree, sourcePoints,
// sourceColors, sourceCount) change only under sourceMutex; the build reads
// them only through takeSourceSnapshot, which copies the first rows the build
// has visibility for. Every other field belongs to the build.
//
// Points with a non-finite coordinate stay in the source lists, so that their
// indices still match visibility rows, but are kept out of sourceTree: they
// would poison its bounds and every cell walk over them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Reconstruction/src/CameraModel.h"
#include "Reconstruction/src/Point3D.h"
#include "Reconstruction/src/SpatialIndex.h"
#include "vision/com/ReconstructionParameters.h"

// The part of the source cloud a build works on: the first `count` source
// points, indexed in their arrival order exactly as sourceTree indexed them
// when it held no more, and their colours.
struct SourceSnapshot {
  sr::PointIndex tree;
  std::vector<sr::Point3D_<float>> colors;
  std::size_t count = 0;
};

class CloudObj {
 public:
  // Radius of the vertex colour look-up.
  static constexpr double kColourRadius = 0.07;

  CloudObj() = default;
  CloudObj(const CloudObj&) = delete;
  CloudObj& operator=(const CloudObj&) = delete;

  // Appends point k with colour k (fourth components 0) for every k of points;
  // colors must be at least as long as points (shorter lists stop the append
  // at their end). Takes sourceMutex.
  void fillInRTree(const std::vector<cv::Point3f>& points, const std::vector<cv::Point3f>& colors);

  // Folder (with a final "/"), source visibility and cameras of the coming
  // build, from the scanner's record. Camera i is made from frame i's pose
  // (camera-to-world in the record, inverted here to world-to-camera); frames
  // without rotation or translation get no camera. Image names are
  // prefix + i + ".jpg".
  void loadReconstructionData(ormo::com::ReconstructionParameters params, std::string prefix, std::string folder);

  // sourcePointCameras := one list of `frames` entries per row of visibility,
  // each element truncated toward zero; columns the matrix lacks read -1.
  void fillPtToCamIdx(int frames, const cv::Mat& visibility);
  // The same lists as fillPtToCamIdx(frames, m) for the matrix m that
  // per-keyframe point ranges stand for (keyframe j's points seen by it alone).
  void fillPtToCamIdxFromRanges(int frames, const std::vector<int>& pointsPerFrame);

  // Fills camera from K (3x3 double), the first two distortion coefficients,
  // the image name and the world-to-camera T (3x1) and R (3x3), then appends a
  // copy of it to cameras. The image is imageSize pixels; without a size (a
  // side of 0) it is taken as twice the principal point.
  void setCameraParameters(cv::Mat& K, cv::Mat& distortion, const std::string& name, cv::Mat& T, cv::Mat& R,
                           CameraModel& camera, cv::Size imageSize = cv::Size());

  // Per vertex: the colour of the first working point (in the tree's query
  // order) closer than 0.07, or (0, 0, 0).
  std::vector<cv::Point3f> getMeshVerticesColor(const std::vector<sr::Point3D_<float>>& vertices) const;

  // Copy of the first min(count, sourceCount) source points' index and colours.
  std::unique_ptr<SourceSnapshot> takeSourceSnapshot(std::size_t count) const;

  // Writes path + ".obj": a "v" line per working point, then a "vn" line per normal.
  void saveCloudToFiles(const std::string& path) const;
  // Cameras, working points and working visibility from a keyframe-map YAML
  // file; copies the keyframe images into folder. Always 0.
  int loadFromYAMLSlam(std::string path, std::string prefix, std::string folder, cv::Mat K, cv::Mat distortion);
  // Cameras and source visibility from a reconstruction YAML file. Always 0.
  int loadFromYAML(std::string path, std::string prefix, std::string folder);
  // Cameras, working points and working visibility from an NVM file; copies the
  // images into folder. True when points were read.
  bool loadFromNVM(std::string path, std::string folder);

  std::string folder;
  std::string label;
  sr::PointIndex tree;
  sr::PointIndex sourceTree;
  std::vector<sr::Point3D_<float>> points;
  std::vector<sr::Point3D_<float>> sourcePoints;
  std::vector<sr::Point3D_<float>> sourceColors;
  std::vector<sr::Point3D_<float>> colors;
  std::vector<sr::Point3D_<float>> normals;
  std::vector<CameraModel> cameras;
  std::vector<std::vector<int>> pointCameras;
  std::vector<std::vector<int>> sourcePointCameras;
  std::uint32_t sourceCount = 0;

 private:
  // Guards sourceTree, sourcePoints, sourceColors and sourceCount.
  mutable std::mutex sourceMutex;
};

// Copies the rows x cols double elements of m, row by row, into out.
void convert_mat_to_float(const cv::Mat& m, float* out);

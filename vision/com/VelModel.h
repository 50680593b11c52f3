// A point-cloud model with per-level descriptors and stored frames, loaded
// from a keyframe-map file (an OpenCV YAML file).
//
// The model is an alternative source of a cloud marker: its descriptors and 3D
// points can be installed in a cloud tracker. Keys of the file: "Size" (point
// count), "levels" (descriptor level count), "Points" and "RGBColors" (one row
// per point, three columns), "Descriptors" + level, "FramesCount",
// "ImagesPoints" (one row per point, one column per frame), and per frame i
// "FrameKeypoints" + i, "FrameDescriptors" + i, "FrameT" + i (3x1) and
// "FrameR" + i (3x3). Missing keys read as empty, so a missing file gives an
// empty model.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "vision/com/FrameInfo.h"

namespace ormo {
namespace com {

class VelModel {
 public:
  // Loads the file. Counts larger than what the file actually stores are cut
  // to the stored rows and columns; a file the YAML reader cannot parse gives
  // an empty model and one console line.
  explicit VelModel(std::string path);

  // The descriptor matrix of the level (sharing its data), or an empty matrix
  // for a level outside 0 .. levels - 1.
  cv::Mat getDescriptors(int level);
  std::vector<cv::Point3_<double>> getAll3DPoints() { return points3D; }
  // Mean of the points; (0, 0, 0) for a model without points.
  cv::Point3_<double> getModelCenter() { return modelCenter; }

  std::vector<cv::Point3_<double>> points3D;
  std::vector<cv::Mat> levelDescriptors;
  std::vector<cv::Vec3b> rgbColors;  // channel order as stored in the file
  std::vector<FrameInfo> frames;
  std::vector<std::vector<int>> imagesPoints;
  cv::Point3_<double> modelCenter;

 private:
  void load(const std::string& path);
  void clear();
  void readPoints(const cv::Mat& points, const cv::Mat& colors, int count);
  void readFrames(const cv::FileStorage& storage, int count);
};

}  // namespace com
}  // namespace ormo

// The point-cloud half of the reconstruction's model: the source cloud the
// scanner hands over keyframe by keyframe, with one colour per point.
//
// This build keeps the source cloud as plain lists; the working cloud of a
// build, its spatial indices, normals and cameras come with the surface
// reconstruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Reconstruction/src/Point3D.h"

class CloudObj {
 public:
  // Appends point k and colour k (fourth components 0) for every k of points;
  // colors must be at least as long as points.
  void fillInRTree(const std::vector<cv::Point3f>& points, const std::vector<cv::Point3f>& colors);

  // Colour of the nearest source point within 0.07 of each vertex, (0, 0, 0) when none.
  std::vector<cv::Point3f> getMeshVerticesColor(const std::vector<sr::Point3D_<float>>& vertices) const;

  std::string folder;
  std::vector<sr::Point3D_<float>> sourcePoints;
  std::vector<sr::Point3D_<float>> sourceColors;
  std::uint32_t sourceCount = 0;
};

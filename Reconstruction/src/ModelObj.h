// The reconstruction's model: its clouds (CloudObj) and the triangle mesh of
// the last build, as face groups over a vertex list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Reconstruction/src/CloudObj.h"
#include "Reconstruction/src/Point3D.h"

class ModelObj : public CloudObj {
 public:
  struct FaceModel {
    std::uint64_t vertexIndex[3] = {0, 0, 0};  // 0-based into vertices
    std::uint64_t texCoordIndex[3] = {0, 0, 0};
    std::uint64_t normalIndex[3] = {0, 0, 0};
  };
  struct GroupModel {
    std::string name;
    std::vector<FaceModel> faces;
  };

  std::vector<sr::Point3D_<float>> vertices;
  std::vector<sr::Point3D_<float>> faceNormals;
  std::vector<sr::Point2D> texCoords;
  std::vector<GroupModel> groups;
};

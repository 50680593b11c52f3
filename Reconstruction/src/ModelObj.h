// The reconstruction's model: its clouds (CloudObj) and a triangle mesh with
// face groups, per-vertex texture coordinates and materials, writable as a
// Wavefront OBJ file with its MTL file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Reconstruction/src/CloudObj.h"
#include "Reconstruction/src/MaterialLibrary.h"
#include "Reconstruction/src/Point3D.h"

class ModelObj : public CloudObj {
 public:
  struct FaceModel {
    std::uint64_t vertexIndex[3] = {0, 0, 0};  // 0-based into vertices
    std::uint64_t texCoordIndex[3] = {0, 0, 0};
    std::uint64_t normalIndex[3] = {0, 0, 0};
  };
  struct GroupModel {
    std::string name;  // written as the material the group uses
    std::vector<FaceModel> faces;
  };

  // Writes prefix + ".mtl" and prefix + ".obj"; unopenable files are skipped.
  void saveModelToFiles(const std::string& prefix) const;
  // Unit normal (a - b) x (a - c); NaN for a degenerate triangle.
  static sr::Point3D_<float> calculateNormal(const float* a, const float* b, const float* c);
  // Appends an empty group and returns its index.
  int createGroup(std::string name);
  // Appends the face of the first three vertex indices to the group, with its
  // normal (numbered from 1) in faceNormals; the face has no texture
  // coordinates (indices 0) and the group's name becomes empty. Indices outside
  // the vertex list or a missing group print a line and add nothing.
  void addFaceVertexToGroupN(std::vector<int> vertexIndices, int group);

  std::vector<sr::Point3D_<float>> vertices;
  std::vector<sr::Point3D_<float>> faceNormals;
  std::vector<sr::Point2D> texCoords;
  std::vector<GroupModel> groups;
  MaterialLibrary materials;
};

// The texturing library's triangle mesh as the driver's model holds a
// surface: its vertices, and its faces as one group.
#pragma once

#include <vector>

#include "Reconstruction/src/ModelObj.h"
#include "ivm/mesh.h"

namespace reconstruction_test {

inline void appendMeshAsGroup(const ivm::TriangleMesh& mesh, ModelObj& model) {
  for (const math::Vec3f& v : mesh.get_vertices()) {
    sr::Point3D_<float> p;
    p.x = v[0];
    p.y = v[1];
    p.z = v[2];
    model.vertices.push_back(p);
  }
  model.groups.push_back({});
  const std::vector<unsigned int>& faces = mesh.get_faces();
  for (std::size_t f = 0; f < faces.size() / 3; ++f) {
    ModelObj::FaceModel face;
    for (int k = 0; k < 3; ++k) face.vertexIndex[k] = faces[3 * f + k];
    model.groups.back().faces.push_back(face);
  }
}

}  // namespace reconstruction_test

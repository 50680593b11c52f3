// The solver's result as the driver's model: one group "untextureds".
#include "Reconstruction/src/ModelObj.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"

namespace poisson {

void PoissonReconstruction::fillModelObj(ModelObj& model) const {
  model.vertices.clear();
  model.faceNormals.clear();
  model.groups.clear();
  model.vertices.reserve(vertices.size());
  for (const ValueVertex& v : vertices) model.vertices.emplace_back(v.x, v.y, v.z, 0.0f);
  ModelObj::GroupModel group;
  group.name = "untextureds";
  const size_t count = model.vertices.size();
  for (const std::vector<int>& p : polygons) {
    // Only the first three indices are used; a polygon that does not name
    // three vertices of the list is left out.
    if (p.size() < 3) continue;
    bool valid = true;
    for (int k = 0; k < 3; k++) valid = valid && p[size_t(k)] >= 0 && size_t(p[size_t(k)]) < count;
    if (!valid) continue;
    const sr::Point3D_<float>& a = model.vertices[size_t(p[0])];
    const sr::Point3D_<float>& b = model.vertices[size_t(p[1])];
    const sr::Point3D_<float>& c = model.vertices[size_t(p[2])];
    const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
    model.faceNormals.push_back(ModelObj::calculateNormal(pa, pb, pc));
    ModelObj::FaceModel face;
    for (int k = 0; k < 3; k++) {
      face.vertexIndex[k] = std::uint64_t(p[size_t(k)]);
      face.normalIndex[k] = model.faceNormals.size();
      face.texCoordIndex[k] = 0;
    }
    group.faces.push_back(face);
  }
  model.groups.push_back(std::move(group));
}

}  // namespace poisson

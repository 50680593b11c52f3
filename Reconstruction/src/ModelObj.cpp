/*
 * Builds a triangle mesh group by group and writes it as OBJ text. createGroup returns the index
 * that addFaceVertexToGroupN expects, and the vertices have to be in place before a face refers to
 * them. Vertex indices count from 0 in memory and are raised by one only when saveModelToFiles
 * writes them.
 */
#include "Reconstruction/src/ModelObj.h"

#include <cmath>
#include <fstream>

#include "Reconstruction/src/Utility.h"
#include "kestor/Console.h"

sr::Point3D_<float> ModelObj::calculateNormal(const float* a, const float* b, const float* c) {
  const float e1[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const float e2[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
  // Cross product of e1 and e2. With a = (0,0,0), b = (1,0,0) and c = (0,1,0) it is (0,0,1), so
  // corners that run counter-clockwise for the viewer get a normal towards the viewer.
  const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  const float length = static_cast<float>(std::sqrt(static_cast<double>(squared)));
  return sr::Point3D_<float>(n[0] / length, n[1] / length, n[2] / length, 0.0f);
}

int ModelObj::createGroup(std::string name) {
  groups.push_back(GroupModel{std::move(name), {}});
  return static_cast<int>(groups.size()) - 1;
}

void ModelObj::addFaceVertexToGroupN(std::vector<int> vertexIndices, int group) {
  bool valid = vertexIndices.size() >= 3 && group >= 0 && static_cast<std::size_t>(group) < groups.size();
  // Runs only after the size check has passed, so three entries are there to read. The sign is
  // tested before the cast, which would turn -1 into a huge index.
  for (int k = 0; valid && k < 3; ++k)
    valid = vertexIndices[k] >= 0 && static_cast<std::size_t>(vertexIndices[k]) < vertices.size();
  if (!valid) {
    zarn::printLine("addFaceVertexToGroupN: needs three vertex indices into the vertex list and an existing group");
    return;
  }
  const sr::Point3D_<float>& a = vertices[vertexIndices[0]];
  const sr::Point3D_<float>& b = vertices[vertexIndices[1]];
  const sr::Point3D_<float>& c = vertices[vertexIndices[2]];
  const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
  faceNormals.push_back(calculateNormal(pa, pb, pc));
  GroupModel& target = groups[static_cast<std::size_t>(group)];
  target.name.clear();
  FaceModel face;
  for (int k = 0; k < 3; ++k) {
    face.vertexIndex[k] = static_cast<std::uint64_t>(static_cast<std::int64_t>(vertexIndices[k]));
    // Read after the push above, so the first face gets 1. The three corners share this one flat
    // normal.
    face.normalIndex[k] = faceNormals.size();
  }
  target.faces.push_back(face);
}

void ModelObj::saveModelToFiles(const std::string& prefix) const {
  materials.save_to_files(prefix);
  std::ofstream file(prefix + ".obj", std::ios::out | std::ios::trunc);
  if (!file) return;
  file << "mtllib " << utility::getBasename(prefix) << ".mtl\n";
  file.setf(std::ios::fixed, std::ios::floatfield);
  file.precision(6);
  for (const sr::Point3D_<float>& v : vertices) file << "v " << v.x << ' ' << v.y << ' ' << v.z << '\n';
  for (const sr::Point2D& t : texCoords) file << "vt " << t.u << ' ' << t.v << '\n';
  // Texture indices are written only when there are as many coordinates as vertices.
  const bool textured = texCoords.size() == vertices.size();
  for (const GroupModel& group : groups) {
    file << "usemtl " << group.name << '\n';
    for (const FaceModel& face : group.faces) {
      file << 'f';
      for (int k = 0; k < 3; ++k) {
        file << ' ' << face.vertexIndex[k] + 1;
        if (textured)
          file << '/' << face.texCoordIndex[k] + 1 << '/';
        else
          file << "//";
      }
      file << '\n';
    }
  }
}

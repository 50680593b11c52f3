#include "Texturing/src/mesh/MeshPreparation.h"

#include "kestor/Console.h"

namespace tex {

std::size_t remove_redundant_faces(const ivm::MeshInfo& mesh_info, ivm::TriangleMesh::Ptr mesh) {
  ivm::TriangleMesh::FaceList& faces = mesh->get_faces();
  ivm::TriangleMesh::FaceList kept;
  kept.reserve(faces.size());
  std::size_t removed = 0;
  for (std::size_t i = 0; i + 2 < faces.size(); i += 3) {
    const unsigned int a = faces[i], b = faces[i + 1], c = faces[i + 2];
    const auto is_corner = [&](unsigned int v) { return v == a || v == b || v == c; };
    bool redundant = false;
    for (int k = 0; k < 3 && !redundant; ++k) {
      for (std::size_t j : mesh_info[faces[i + k]].faces) {
        if (j <= i / 3) continue;
        if (is_corner(faces[3 * j]) && is_corner(faces[3 * j + 1]) && is_corner(faces[3 * j + 2])) {
          redundant = true;
          break;
        }
      }
    }
    if (redundant) {
      ++removed;
      continue;
    }
    kept.push_back(a);
    kept.push_back(b);
    kept.push_back(c);
  }
  faces.swap(kept);
  return removed;
}

void prepare_mesh(ivm::MeshInfo* mesh_info, ivm::TriangleMesh::Ptr mesh) {
  const std::size_t removed = remove_redundant_faces(*mesh_info, mesh);
  if (removed > 0) zarn::printLine("\tRemoved ", removed, " redundant faces.");
  mesh->ensure_normals(true, true);
  mesh_info->clear();
  mesh_info->initialize(mesh);
}

}  // namespace tex

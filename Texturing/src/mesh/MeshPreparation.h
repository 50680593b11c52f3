// Preparing the mesh of a texturing run: duplicate faces go, face and
// vertex normals are computed and the mesh info is rebuilt.
#pragma once

#include <cstddef>

#include "ivm/mesh.h"
#include "ivm/mesh_info.h"

namespace tex {

// Removes every face whose three vertices another, later face also uses (in
// any order or orientation), so of such faces only the last stays. The mesh
// info must describe the mesh before the call. Returns the number removed.
std::size_t remove_redundant_faces(const ivm::MeshInfo& mesh_info, ivm::TriangleMesh::Ptr mesh);

// Removes redundant faces (reporting how many), ensures normals and
// rebuilds the mesh info on the changed mesh.
void prepare_mesh(ivm::MeshInfo* mesh_info, ivm::TriangleMesh::Ptr mesh);

}  // namespace tex

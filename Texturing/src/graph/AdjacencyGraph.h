// Filling the face adjacency graph from a mesh: faces that share a mesh edge
// become neighbours (faces around a non-manifold edge all become neighbours
// of one another); faces that share only a vertex do not.
#pragma once

#include "Texturing/src/graph/UniGraph.h"
#include "ivm/mesh.h"
#include "ivm/mesh_info.h"

namespace tex {

// graph must have one node per face of mesh (std::invalid_argument
// otherwise). Reports progress and prints "\t<edges> total edges.".
void build_adjacency_graph(ivm::TriangleMesh::ConstPtr mesh, const ivm::MeshInfo& mesh_info, UniGraph* graph);

}  // namespace tex

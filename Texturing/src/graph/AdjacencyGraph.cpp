/*
 * Links every face to the faces found at its three edges, using the mesh's edge lookup, so that
 * the graph can later be split into connected groups of faces.
 */
#include "Texturing/src/graph/AdjacencyGraph.h"

#include <stdexcept>
#include <vector>

#include "Texturing/src/ProgressCounter.h"
#include "kestor/Console.h"

namespace tex {

void build_adjacency_graph(ivm::TriangleMesh::ConstPtr mesh, const ivm::MeshInfo& mesh_info, UniGraph* graph) {
  const ivm::TriangleMesh::FaceList& faces = mesh->get_faces();
  const std::size_t num_faces = faces.size() / 3;
  if (graph->num_nodes() != num_faces) {
    throw std::invalid_argument("build_adjacency_graph: the graph needs one node per face");
  }
  ProgressCounter progress("\tAdding edges", num_faces);
  std::vector<std::size_t> adjacent;
  for (std::size_t i = 0; i < num_faces; ++i) {
    progress.progress();
    const std::size_t a = faces[3 * i], b = faces[3 * i + 1], c = faces[3 * i + 2];
    adjacent.clear();
    mesh_info.get_faces_for_edge(a, b, &adjacent);
    mesh_info.get_faces_for_edge(b, c, &adjacent);
    mesh_info.get_faces_for_edge(c, a, &adjacent);
    for (std::size_t j : adjacent) {
      // The lookup for an edge of face i can return i itself, which add_edge would reject with an
      // exception. A shared edge is met again from the other face, and add_edge ignores that
      // repeat.
      if (j != i) graph->add_edge(i, j);
    }
    progress.inc();
  }
  zarn::printLine("\t", graph->num_edges(), " total edges.");
}

}  // namespace tex

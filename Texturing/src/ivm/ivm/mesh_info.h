// Per-vertex adjacency of a triangle mesh: the faces around each vertex and
// its neighbour vertices in fan order, and the vertex's class (simple: a
// closed fan, border: an open fan, complex: faces that form no single fan,
// unreferenced: no face).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ivm/mesh.h"

namespace ivm {

class MeshInfo {
 public:
  using Ptr = std::shared_ptr<MeshInfo>;
  using ConstPtr = std::shared_ptr<const MeshInfo>;

  enum VertexClass {
    VERTEX_CLASS_SIMPLE = 0,
    VERTEX_CLASS_BORDER = 1,
    VERTEX_CLASS_COMPLEX = 2,
    VERTEX_CLASS_UNREF = 3
  };

  using AdjacentVertices = std::vector<std::size_t>;
  using AdjacentFaces = std::vector<std::size_t>;

  struct VertexInfo {
    int vclass = VERTEX_CLASS_SIMPLE;
    // Simple and border vertices: in fan order; complex: ascending, unique.
    AdjacentVertices verts;
    // Simple and border vertices: in fan order; complex: ascending face order.
    AdjacentFaces faces;
  };

  MeshInfo() = default;
  explicit MeshInfo(TriangleMesh::ConstPtr mesh) { initialize(mesh); }

  // Rebuilds the records from the mesh; util::Exception for a face list
  // that names missing vertices.
  void initialize(TriangleMesh::ConstPtr mesh);
  void clear() { vertex_info.clear(); }

  // Whether q is a neighbour of p.
  bool is_mesh_edge(std::size_t p, std::size_t q) const;
  // Appends, in the order of p's faces, every face of p that is also a face of q.
  void get_faces_for_edge(std::size_t p, std::size_t q, std::vector<std::size_t>* result) const;

  std::size_t size() const { return vertex_info.size(); }
  bool empty() const { return vertex_info.empty(); }
  VertexInfo& operator[](std::size_t id) { return vertex_info[id]; }
  const VertexInfo& operator[](std::size_t id) const { return vertex_info[id]; }
  VertexInfo& at(std::size_t id) { return vertex_info.at(id); }
  const VertexInfo& at(std::size_t id) const { return vertex_info.at(id); }

 private:
  std::vector<VertexInfo> vertex_info;
};

}  // namespace ivm

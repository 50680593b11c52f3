// Indexed triangle meshes: vertex attribute lists, three vertex indices per
// face, and face and vertex normals computed on demand. Meshes are shared
// through reference-counted pointers.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "math/vector.h"

namespace ivm {

// The per-vertex lists every mesh has.
class MeshBase {
 public:
  using VertexList = std::vector<math::Vec3f>;
  using ColorList = std::vector<math::Vec4f>;
  using ConfidenceList = std::vector<float>;
  using ValueList = std::vector<float>;

  virtual ~MeshBase() = default;
  virtual void clear();

  VertexList& get_vertices() { return vertices; }
  const VertexList& get_vertices() const { return vertices; }
  ColorList& get_vertex_colors() { return vertex_colors; }
  const ColorList& get_vertex_colors() const { return vertex_colors; }
  ConfidenceList& get_vertex_confidences() { return vertex_confidences; }
  const ConfidenceList& get_vertex_confidences() const { return vertex_confidences; }
  ValueList& get_vertex_values() { return vertex_values; }
  const ValueList& get_vertex_values() const { return vertex_values; }

 protected:
  VertexList vertices;
  ColorList vertex_colors;
  ConfidenceList vertex_confidences;
  ValueList vertex_values;
};

class TriangleMesh : public MeshBase {
 public:
  using Ptr = std::shared_ptr<TriangleMesh>;
  using ConstPtr = std::shared_ptr<const TriangleMesh>;
  using NormalList = std::vector<math::Vec3f>;
  using TexCoordList = std::vector<math::Vec2f>;
  using FaceList = std::vector<unsigned int>;
  using DeleteList = std::vector<bool>;

  static Ptr create() { return std::make_shared<TriangleMesh>(); }

  void clear() override;

  // Recomputes face normals (when face is set and their count differs from
  // the face count) and vertex normals (when vertex is set and their count
  // differs from the vertex count); nothing when neither is missing.
  void ensure_normals(bool face = true, bool vertex = true);
  // Unit face normals (zero for degenerate faces) and angle-weighted unit
  // vertex normals; prints a warning line when zero-length normals occur.
  void recalc_normals(bool face = true, bool vertex = true);

  // Removes the flagged vertices and their attributes (one flag per vertex,
  // else std::invalid_argument); faces are not touched.
  void delete_vertices(const DeleteList& dlist);
  // The same, with faces renumbered and faces of deleted vertices removed.
  void delete_vertices_fix_faces(const DeleteList& dlist);
  // Removes every face whose three indices are equal; the order of the
  // remaining faces is not kept.
  void delete_invalid_faces();

  std::size_t get_byte_size() const;

  NormalList& get_vertex_normals() { return vertex_normals; }
  const NormalList& get_vertex_normals() const { return vertex_normals; }
  TexCoordList& get_vertex_texcoords() { return vertex_texcoords; }
  const TexCoordList& get_vertex_texcoords() const { return vertex_texcoords; }
  FaceList& get_faces() { return faces; }
  const FaceList& get_faces() const { return faces; }
  NormalList& get_face_normals() { return face_normals; }
  const NormalList& get_face_normals() const { return face_normals; }
  ColorList& get_face_colors() { return face_colors; }
  const ColorList& get_face_colors() const { return face_colors; }

 protected:
  NormalList vertex_normals;
  TexCoordList vertex_texcoords;
  FaceList faces;
  NormalList face_normals;
  ColorList face_colors;
};

// Throws util::Exception unless the face list holds whole triangles whose
// indices name existing vertices.
void check_face_indices(const TriangleMesh& mesh);

}  // namespace ivm

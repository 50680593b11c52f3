/*
 * Computes normals for an indexed triangle mesh and deletes vertices and faces while keeping its
 * parallel lists in step. An optional vertex list counts as present when it has one entry per
 * vertex, and only then is it compacted along with the vertices. Faces hold indices into the
 * vertex list, so check_face_indices runs before the loops that follow them. Deletion with face
 * repair renumbers the faces, then compacts the vertices and last drops the faces it has marked.
 */
#include "ivm/mesh.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kestor/Console.h"
#include "math/algo.h"
#include "util/exception.h"

namespace ivm {

void MeshBase::clear() {
  vertices.clear();
  vertex_colors.clear();
  vertex_confidences.clear();
  vertex_values.clear();
}

void TriangleMesh::clear() {
  MeshBase::clear();
  vertex_normals.clear();
  vertex_texcoords.clear();
  faces.clear();
  face_normals.clear();
  face_colors.clear();
}

void check_face_indices(const TriangleMesh& mesh) {
  const TriangleMesh::FaceList& faces = mesh.get_faces();
  // Whole triples let the callers read faces[3 * f + 2] for every f below size / 3.
  if (faces.size() % 3 != 0) throw util::Exception("Face list does not hold whole triangles");
  const std::size_t vertex_count = mesh.get_vertices().size();
  for (unsigned int index : faces) {
    if (index >= vertex_count) throw util::Exception("Face refers to a missing vertex");
  }
}

// Only the counts are compared. Moving vertices without changing their number leaves the old
// normals in place, so call recalc_normals directly after such an edit.
void TriangleMesh::ensure_normals(bool face, bool vertex) {
  const bool need_face = face && face_normals.size() != faces.size() / 3;
  const bool need_vertex = vertex && vertex_normals.size() != vertices.size();
  if (!need_face && !need_vertex) return;
  recalc_normals(need_face, need_vertex);
}

namespace {

// Expects unit vectors. Rounding can push their dot product slightly past 1 or -1, where std::acos
// would return NaN.
float clamped_cosine(const math::Vec3f& u, const math::Vec3f& v) {
  return std::min(1.0f, std::max(-1.0f, u.dot(v)));
}

}  // namespace

// One pass over the faces serves both lists: each face normal is computed even when only vertex
// normals are wanted, since those are weighted sums of face normals.
void TriangleMesh::recalc_normals(bool face, bool vertex) {
  if (!face && !vertex) return;
  check_face_indices(*this);
  const std::size_t face_count = faces.size() / 3;
  if (face) {
    face_normals.clear();
    face_normals.reserve(face_count);
  }
  if (vertex) vertex_normals.assign(vertices.size(), math::Vec3f(0.0f));

  std::size_t zero_face_normals = 0;
  for (std::size_t f = 0; f < face_count; ++f) {
    const unsigned int ia = faces[3 * f], ib = faces[3 * f + 1], ic = faces[3 * f + 2];
    const math::Vec3f& a = vertices[ia];
    const math::Vec3f& b = vertices[ib];
    const math::Vec3f& c = vertices[ic];
    // The direction follows the corner order: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1). Normalizing
    // below removes the triangle's area from the vertex weighting.
    math::Vec3f n = (b - a).cross(c - a);
    const float length = n.norm();
    if (length > 0.0f) {
      n /= length;
    } else {
      // Coinciding or collinear corners have no direction. A zero vector is still stored, so that
      // entry f keeps belonging to face f.
      ++zero_face_normals;
      n = math::Vec3f(0.0f);
    }
    if (face) face_normals.push_back(n);
    // A degenerate face may have an edge of length zero, which the divisions below could not take.
    if (!vertex || n.square_norm() == 0.0f) continue;

    // Angle-weighted accumulation: each corner adds n times its angle.
    const float l1 = (b - a).norm(), l2 = (c - b).norm(), l3 = (a - c).norm();
    const float cos_a = clamped_cosine((b - a) / l1, (c - a) / l3);
    const float cos_b = clamped_cosine((a - b) / l1, (c - b) / l2);
    const float cos_c = clamped_cosine((b - c) / l2, (a - c) / l3);
    const float angle_a = std::acos(cos_a), angle_b = std::acos(cos_b), angle_c = std::acos(cos_c);
    // For a right isosceles triangle the right-angled corner receives 1.571 n and the two others
    // 0.785 n each.
    vertex_normals[ia] += n * angle_a;
    vertex_normals[ib] += n * angle_b;
    vertex_normals[ic] += n * angle_c;
    if (std::isnan(angle_a) || std::isnan(angle_b) || std::isnan(angle_c)) {
      zarn::printLine("NAN error in Texturing/src/ivm/ivm/mesh:113: ", angle_a, " / ", angle_b, " / ", angle_c,
                      " (", l1, " / ", l2, " / ", l3, ") [", cos_a, " / ", cos_b, " / ", cos_c, "]");
    }
  }

  std::size_t zero_vertex_normals = 0;
  if (vertex) {
    for (math::Vec3f& n : vertex_normals) {
      const float length = n.norm();
      if (length > 0.0f) {
        n /= length;
      } else {
        // Vertices used by no face, or whose contributions cancel out, stay zero and are only
        // counted.
        ++zero_vertex_normals;
      }
    }
  }
  if (zero_face_normals > 0 || zero_vertex_normals > 0) {
    zarn::printLine("Warning: Zero-length normals detected: ", zero_face_normals, " face normals, ",
                    zero_vertex_normals, " vertex normals");
  }
}

void TriangleMesh::delete_vertices(const DeleteList& dlist) {
  if (dlist.size() != vertices.size()) throw std::invalid_argument("Delete list does not match vertex list");
  if (vertex_normals.size() == dlist.size()) math::algo::vector_clean(dlist, &vertex_normals);
  if (vertex_colors.size() == vertices.size()) math::algo::vector_clean(dlist, &vertex_colors);
  if (vertex_confidences.size() == vertices.size()) math::algo::vector_clean(dlist, &vertex_confidences);
  if (vertex_values.size() == vertices.size()) math::algo::vector_clean(dlist, &vertex_values);
  if (vertex_texcoords.size() == vertices.size()) math::algo::vector_clean(dlist, &vertex_texcoords);
  // The vertices go last because the tests above compare the other lists with the still
  // unshortened vertex count.
  math::algo::vector_clean(dlist, &vertices);
}

void TriangleMesh::delete_vertices_fix_faces(const DeleteList& dlist) {
  if (dlist.size() != vertices.size()) throw std::invalid_argument("Delete list does not match vertex list");
  // The indices are used below to look up dlist and deleted_before, so they must be in range
  // first.
  check_face_indices(*this);
  // deleted_before[i]: the number of deleted vertices with an index below i.
  std::vector<unsigned int> deleted_before(dlist.size(), 0);
  unsigned int deleted = 0;
  for (std::size_t i = 0; i < dlist.size(); ++i) {
    // Stored before counting, so a vertex does not count itself. Flags 0,1,0,1,0 give 0,0,1,1,2,
    // and old vertex 4 becomes vertex 2.
    deleted_before[i] = deleted;
    if (dlist[i]) ++deleted;
  }
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
    unsigned int* face = &faces[f];
    if (dlist[face[0]] || dlist[face[1]] || dlist[face[2]]) {
      // Three equal indices are the mark by which delete_invalid_faces recognizes a face to
      // remove.
      face[0] = face[1] = face[2] = 0;
      continue;
    }
    for (int k = 0; k < 3; ++k) face[k] -= deleted_before[face[k]];
  }
  // Must follow the renumbering, since dlist and the face indices above both use the old vertex
  // numbers.
  delete_vertices(dlist);
  delete_invalid_faces();
}

// Works in place with two positions: faces below f are kept, faces from end on are discarded. With
// V0 X V2 V3 X, the last X is dropped, V3 moves into slot 1, and the result is V0 V3 V2.
void TriangleMesh::delete_invalid_faces() {
  std::size_t end = faces.size() / 3;
  std::size_t f = 0;
  // A face with just two equal indices does not count as invalid here.
  const auto invalid = [this](std::size_t i) {
    return faces[3 * i] == faces[3 * i + 1] && faces[3 * i + 1] == faces[3 * i + 2];
  };
  while (f < end) {
    if (!invalid(f)) {
      ++f;
      continue;
    }
    // Fill the hole with the last face that is valid.
    while (end > f && invalid(end - 1)) --end;
    // Everything from f on was invalid, so end is already the number of faces to keep.
    if (end == f) break;
    --end;
    for (int k = 0; k < 3; ++k) faces[3 * f + k] = faces[3 * end + k];
    ++f;
  }
  faces.resize(3 * end);
}

// Based on element counts, so spare capacity in the vectors is not included.
std::size_t TriangleMesh::get_byte_size() const {
  return vertices.size() * sizeof(math::Vec3f) + vertex_normals.size() * sizeof(math::Vec3f) +
         faces.size() * sizeof(unsigned int) + face_normals.size() * sizeof(math::Vec3f) +
         vertex_colors.size() * 12;
}

}  // namespace ivm

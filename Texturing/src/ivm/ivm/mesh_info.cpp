/*
 * Builds the faces and neighbours around every vertex of a triangle mesh and answers edge queries
 * from them. initialize first collects face numbers per vertex, then order_fan chains those faces
 * through shared edges and rewrites the record. The queries read only these records, so a mesh
 * changed later needs another initialize.
 */
#include "ivm/mesh_info.h"

#include <algorithm>
#include <deque>

namespace ivm {

namespace {

// One face around a vertex: the face and the two other corners in the
// face's own (counter-clockwise) order after the vertex.
struct FanRecord {
  // Seen from vertex 4, face (7, 4, 9) has first 9 and second 7.
  std::size_t face;
  std::size_t first;
  std::size_t second;
};

// Orders the faces of one vertex into a fan and classifies the vertex.
void order_fan(std::size_t vertex, const TriangleMesh::FaceList& faces, MeshInfo::VertexInfo* info) {
  std::vector<FanRecord> records;
  records.reserve(info->faces.size());
  for (std::size_t f : info->faces) {
    const unsigned int* corners = &faces[3 * f];
    for (int k = 0; k < 3; ++k) {
      if (corners[k] != vertex) continue;
      records.push_back(FanRecord{f, corners[(k + 1) % 3], corners[(k + 2) % 3]});
      break;
    }
  }
  if (records.empty()) {
    info->vclass = MeshInfo::VERTEX_CLASS_UNREF;
    info->verts.clear();
    info->faces.clear();
    return;
  }

  // The fan starts with an arbitrary face and grows at both ends until no remaining face fits.
  std::deque<FanRecord> fan(1, records.front());
  std::vector<FanRecord> remaining(records.begin() + 1, records.end());
  while (!remaining.empty()) {
    bool attached = false;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      const FanRecord& r = remaining[i];
      // Faces join only where one's second is the other's first, which requires the same winding.
      // Neighbours with opposite winding do not join and can make the vertex complex.
      if (r.second == fan.front().first) {
        fan.push_front(r);
      } else if (r.first == fan.back().second) {
        fan.push_back(r);
      } else {
        continue;
      }
      // r refers into remaining, so it had to be copied into the fan before this erase.
      remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
      attached = true;
      break;
    }
    if (!attached) break;
  }

  if (!remaining.empty()) {
    // The faces form no single fan: neighbours sorted and unique, faces in
    // face order (as collected).
    info->vclass = MeshInfo::VERTEX_CLASS_COMPLEX;
    info->verts.clear();
    for (const FanRecord& r : records) {
      info->verts.push_back(r.first);
      info->verts.push_back(r.second);
    }
    std::sort(info->verts.begin(), info->verts.end());
    info->verts.erase(std::unique(info->verts.begin(), info->verts.end()), info->verts.end());
    return;
  }

  // Pairs (1,2), (2,3), (3,1) close into a ring with neighbours 1, 2, 3. Without the last pair the
  // fan is open.
  const bool closed = fan.front().first == fan.back().second;
  info->vclass = closed ? MeshInfo::VERTEX_CLASS_SIMPLE : MeshInfo::VERTEX_CLASS_BORDER;
  info->faces.clear();
  info->verts.clear();
  for (const FanRecord& r : fan) {
    info->faces.push_back(r.face);
    info->verts.push_back(r.first);
  }
  // An open fan has one more neighbour than faces; the loop above stored only each face's first.
  if (!closed) info->verts.push_back(fan.back().second);
}

}  // namespace

void MeshInfo::initialize(TriangleMesh::ConstPtr mesh) {
  check_face_indices(*mesh);
  const TriangleMesh::FaceList& faces = mesh->get_faces();
  vertex_info.assign(mesh->get_vertices().size(), VertexInfo());
  // Corner i belongs to face i / 3, and rising i leaves each list in ascending face order.
  for (std::size_t i = 0; i < faces.size(); ++i) vertex_info[faces[i]].faces.push_back(i / 3);
  for (std::size_t v = 0; v < vertex_info.size(); ++v) order_fan(v, faces, &vertex_info[v]);
}

// p is not range-checked and must be below size(); an unknown q simply gives false.
bool MeshInfo::is_mesh_edge(std::size_t p, std::size_t q) const {
  const AdjacentVertices& verts = vertex_info[p].verts;
  return std::find(verts.begin(), verts.end(), q) != verts.end();
}

void MeshInfo::get_faces_for_edge(std::size_t p, std::size_t q, std::vector<std::size_t>* result) const {
  const AdjacentFaces& pf = vertex_info[p].faces;
  const AdjacentFaces& qf = vertex_info[q].faces;
  for (std::size_t f : pf) {
    if (std::find(qf.begin(), qf.end(), f) != qf.end()) result->push_back(f);
  }
}

}  // namespace ivm

// Reading and writing a polygon mesh of value vertices as a PLY file.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Reconstruction/src/Poisson/CoredMeshData.h"
#include "Reconstruction/src/Poisson/Geometry.h"
#include "Reconstruction/src/Poisson/Ply.h"

namespace poisson {

// "vertex_indices": a list of int with a uchar count.
struct PlyFace {
  unsigned char nr_vertices = 0;
  int* vertices = nullptr;
};
extern PlyProperty face_props[1];

// Reads element "vertex" with the requested properties (readFlags[i] tells
// whether property i exists) and element "face" ("vertex_indices"), skipping
// other elements. Returns 1 on success, 0 when the file cannot be read, an
// element has no description, an item is cut short or a face names a vertex
// that does not exist.
template <class Vertex>
int PlyReadPolygons(const char* fileName, std::vector<Vertex>& vertices, std::vector<std::vector<int>>& polygons,
                    const PlyProperty* properties, int propertyCount, int& fileType,
                    std::vector<std::string>& comments, bool* readFlags = nullptr) {
  std::vector<std::string> names;
  float version;
  PlyFile* ply = ply_open_for_reading(fileName, names, fileType, version);
  if (!ply) return 0;
  comments = ply_get_comments(ply);
  bool ok = true;
  for (const std::string& name : names) {
    int64_t count = 0;
    int propCount = 0;
    if (!ply_get_element_description(ply, name.c_str(), count, propCount)) {
      ok = false;
      break;
    }
    if (name == "vertex") {
      for (int i = 0; i < propertyCount; i++) {
        const bool has = ply_get_property(ply, name.c_str(), &properties[i]);
        if (readFlags) readFlags[i] = has;
      }
      vertices.resize(size_t(count));
      for (int64_t j = 0; j < count && ok; j++) ok = ply_get_element(ply, &vertices[size_t(j)]);
    } else if (name == "face") {
      ply_get_property(ply, name.c_str(), &face_props[0]);
      polygons.resize(size_t(count));
      for (int64_t j = 0; j < count && ok; j++) {
        PlyFace face;
        ok = ply_get_element(ply, &face);
        if (!ok) break;
        polygons[size_t(j)].assign(face.vertices, face.vertices + face.nr_vertices);
        std::free(face.vertices);
      }
    } else {
      // Unrequested elements are read and dropped.
      ply->which_elem = nullptr;
      ply_get_element_setup(ply, name.c_str(), 0, nullptr);
      std::vector<char> scratch(1);
      for (int64_t j = 0; j < count && ok; j++) ok = ply_get_element(ply, scratch.data());
    }
    if (!ok) break;
  }
  ply_close(ply);
  if (ok) {
    for (const std::vector<int>& polygon : polygons)
      for (int v : polygon)
        if (v < 0 || size_t(v) >= vertices.size()) ok = false;
  }
  if (!ok) {
    vertices.clear();
    polygons.clear();
  }
  return ok ? 1 : 0;
}

// Writes the mesh's in-core, then out-of-core vertices (each position mapped
// by the transform) and its polygons (out-of-core indices offset by the
// number of in-core vertices). Returns 1, or 0 when the file cannot be written.
template <class Vertex>
int PlyWritePolygons(const char* fileName, CoredMeshData* mesh, int fileType, const std::vector<std::string>& comments,
                     const XForm4x4& transform) {
  const int inCore = int(mesh->inCorePoints.size());
  const int outOfCore = mesh->outOfCorePointCount();
  float version;
  PlyFile* ply = ply_open_for_writing(fileName, {"vertex", "face"}, fileType, version);
  if (!ply) return 0;
  bool ok = ply_describe_element(ply, "vertex", inCore + outOfCore, Vertex::Components, Vertex::Properties);
  ok = ok && ply_describe_element(ply, "face", mesh->polygonCount(), 1, face_props);
  for (const std::string& c : comments) ply_put_comment(ply, c.c_str());
  ok = ok && ply_header_complete(ply);
  ok = ok && ply_put_element_setup(ply, "vertex");
  for (int i = 0; ok && i < inCore; i++) {
    Vertex v = mesh->inCorePoints[i];
    v.point = transform * v.point;
    ok = ply_put_element(ply, &v);
  }
  mesh->resetIterator();
  for (int i = 0; ok && i < outOfCore; i++) {
    Vertex v;
    mesh->nextOutOfCorePoint(v);
    v.point = transform * v.point;
    ok = ply_put_element(ply, &v);
  }
  ok = ok && ply_put_element_setup(ply, "face");
  std::vector<CoredVertexIndex> polygon;
  std::vector<int> indices;
  for (int i = 0; ok && i < mesh->polygonCount(); i++) {
    mesh->nextPolygon(polygon);
    indices.resize(polygon.size());
    for (size_t k = 0; k < polygon.size(); k++)
      indices[k] = polygon[k].inCore ? polygon[k].index : polygon[k].index + inCore;
    PlyFace face;
    face.nr_vertices = static_cast<unsigned char>(indices.size());
    face.vertices = indices.data();
    ok = ply_put_element(ply, &face);
  }
  // The last bytes wait in the stream's buffer: a full disk shows only when they are flushed.
  ok = ok && std::fflush(ply->fp) == 0;
  ply_close(ply);
  return ok ? 1 : 0;
}

}  // namespace poisson

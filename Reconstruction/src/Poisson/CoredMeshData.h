// The solver's in-memory output mesh and its vertex type.
//
// Vertices found inside the octree's cells are "in core" (inCorePoints), the
// others "out of core" (outOfCorePoints). A polygon stores plain ints: v >= 0
// names inCorePoints[v], a negative v names outOfCorePoints[~v].
#pragma once

#include <cstddef>
#include <vector>

#include "Reconstruction/src/Poisson/Geometry.h"
#include "Reconstruction/src/Poisson/Ply.h"

namespace poisson {

// A mesh vertex with its value: the estimated sample depth at the vertex.
template <typename Real>
struct PlyValueVertex {
  Point3D<Real> point;
  Real value = 0;

  PlyValueVertex() = default;
  PlyValueVertex(const Point3D<Real>& p, Real v) : point(p), value(v) {}

  static const int Components = 4;
  // "x", "y", "z", "value" as 32-bit floats at offsets 0, 4, 8, 12.
  static PlyProperty Properties[Components];
};

template <>
PlyProperty PlyValueVertex<float>::Properties[4];

// A vertex index as the mesh interface sees it.
struct CoredVertexIndex {
  int index = 0;
  bool inCore = false;
};

class CoredMeshData {
 public:
  std::vector<PlyValueVertex<float>> inCorePoints;

  virtual void resetIterator() = 0;
  virtual int addOutOfCorePoint(const PlyValueVertex<float>& p) = 0;
  virtual int addPolygon(const std::vector<CoredVertexIndex>& vertices) = 0;
  virtual int addOutOfCorePoint_s(const PlyValueVertex<float>& p) = 0;
  virtual int addPolygon_s(const std::vector<CoredVertexIndex>& vertices) = 0;
  virtual int nextOutOfCorePoint(PlyValueVertex<float>& p) = 0;
  virtual int nextPolygon(std::vector<CoredVertexIndex>& vertices) = 0;
  virtual int outOfCorePointCount() = 0;
  virtual int polygonCount() = 0;

 protected:
  ~CoredMeshData() = default;
};

class CoredVectorMeshData final : public CoredMeshData {
 public:
  std::vector<PlyValueVertex<float>> outOfCorePoints;
  std::vector<std::vector<int>> polygons;
  int polygonIndex = 0;
  int outOfCorePointIndex = 0;

  void resetIterator() override { polygonIndex = outOfCorePointIndex = 0; }
  int addOutOfCorePoint(const PlyValueVertex<float>& p) override {
    outOfCorePoints.push_back(p);
    return int(outOfCorePoints.size()) - 1;
  }
  int addPolygon(const std::vector<CoredVertexIndex>& vertices) override {
    std::vector<int> polygon(vertices.size());
    for (size_t i = 0; i < vertices.size(); i++)
      polygon[i] = vertices[i].inCore ? vertices[i].index : ~vertices[i].index;
    polygons.push_back(std::move(polygon));
    return int(polygons.size()) - 1;
  }
  int addOutOfCorePoint_s(const PlyValueVertex<float>& p) override {
    const int before = int(outOfCorePoints.size());
    outOfCorePoints.push_back(p);
    return before;
  }
  int addPolygon_s(const std::vector<CoredVertexIndex>& vertices) override { return addPolygon(vertices); }
  int nextOutOfCorePoint(PlyValueVertex<float>& p) override {
    if (outOfCorePointIndex >= int(outOfCorePoints.size())) return 0;
    p = outOfCorePoints[outOfCorePointIndex++];
    return 1;
  }
  int nextPolygon(std::vector<CoredVertexIndex>& vertices) override {
    if (polygonIndex >= int(polygons.size())) return 0;
    const std::vector<int>& polygon = polygons[polygonIndex++];
    vertices.resize(polygon.size());
    for (size_t i = 0; i < polygon.size(); i++) {
      vertices[i].inCore = polygon[i] >= 0;
      vertices[i].index = polygon[i] >= 0 ? polygon[i] : ~polygon[i];
    }
    return 1;
  }
  int outOfCorePointCount() override { return int(outOfCorePoints.size()); }
  int polygonCount() override { return int(polygons.size()); }
};

}  // namespace poisson

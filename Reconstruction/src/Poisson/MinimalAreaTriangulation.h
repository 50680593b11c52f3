// Triangulation of a closed polygon in space with the smallest summed area.
//
// Areas are measured as the length of the cross product of two edge vectors
// (twice the triangle's area). Polygons of five or more vertices are solved
// by memoised dynamic programming over vertex chains: entry i * n + j holds
// the cheapest triangulation of the chain from j forward to i (wrapping) and
// the apex chosen on the edge (i, j). Every triangle keeps the polygon's
// orientation.
#pragma once

#include <cstddef>
#include <vector>

#include "Reconstruction/src/Poisson/Geometry.h"

namespace poisson {

struct TriangleIndex {
  int idx[3] = {0, 0, 0};
};

template <class Real>
class MinimalAreaTriangulation;

template <>
class MinimalAreaTriangulation<float> {
 public:
  // Replaces triangles with the n - 2 triangles of vertices (n >= 3).
  void GetTriangulation(const std::vector<Point3D<float>>& vertices, std::vector<TriangleIndex>& triangles);
  float GetArea(size_t i, size_t j, const std::vector<Point3D<float>>& vertices);
  void GetTriangulation(size_t i, size_t j, const std::vector<Point3D<float>>& vertices,
                        std::vector<TriangleIndex>& triangles);

 private:
  std::vector<float> bestArea;
  std::vector<int> bestMid;
};

}  // namespace poisson

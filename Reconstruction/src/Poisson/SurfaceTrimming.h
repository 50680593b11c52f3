// Trimming of the reconstructed surface by its vertex values (the estimated
// sample depth): polygons are cut along the iso-line at the trim value,
// small pieces that touch the cut change side, and the part above is kept.
#pragma once

#include <unordered_map>
#include <vector>

#include "Reconstruction/src/Poisson/CoredMeshData.h"

namespace poisson {

using TrimVertex = PlyValueVertex<float>;
using TrimPolygon = std::vector<int>;

// One averaging pass: every value becomes the mean of itself and the values
// of its edge neighbours (counted once per polygon edge).
void SmoothValues(std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons);
// Files the polygon, or its pieces cut at trimValue, under below (values up
// to trimValue) or above; the flags tell which pieces came from a cut. Cut
// vertices are shared through edgeTable.
void SplitPolygon(const TrimPolygon& polygon, std::vector<TrimVertex>& vertices, std::vector<TrimPolygon>* below,
                  std::vector<TrimPolygon>* above, std::vector<bool>* belowFlags, std::vector<bool>* aboveFlags,
                  std::unordered_map<long long, int>& edgeTable, float trimValue);
TrimVertex InterpolateVertices(const TrimVertex& p, const TrimVertex& q, float value);
// Polygons joined by shared edges, each component in increasing index.
void SetConnectedComponents(const std::vector<TrimPolygon>& polygons, std::vector<std::vector<int>>& components);
double PolygonArea(const std::vector<TrimVertex>& vertices, const TrimPolygon& polygon);
double TriangleArea(const Point3D<float>& a, const Point3D<float>& b, const Point3D<float>& c);
void Triangulate(const std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons,
                 std::vector<TrimPolygon>& triangles);
void RemoveHangingVertices(std::vector<TrimVertex>& vertices, std::vector<TrimPolygon>& polygons);

}  // namespace poisson

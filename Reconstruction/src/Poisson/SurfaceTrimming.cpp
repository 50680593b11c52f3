/*
 * Cuts the finished surface at half its largest finite vertex value and keeps the higher part.
 * trimmSurface copies the solver's mesh into one vertex list, sends each polygon through
 * SplitPolygon, lets small cut-off components change side and stores the upper part as the
 * object's vertices and polygons. Polygons address the shared vertex list by index, so the cut may
 * append to it, while removal and renumbering wait until the end. One edge table serves the whole
 * cut, giving neighbouring pieces common vertices through which components can later be joined.
 */
#include "Reconstruction/src/Poisson/SurfaceTrimming.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "Reconstruction/src/Poisson/Factor.h"
#include "Reconstruction/src/Poisson/MinimalAreaTriangulation.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"

namespace poisson {

void SmoothValues(std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons) {
  std::vector<float> count(vertices.size(), 0.f), sum(vertices.size(), 0.f);
  for (const TrimPolygon& p : polygons)
    for (size_t k = 0; k < p.size(); k++) {
      const size_t a = size_t(p[k]), b = size_t(p[(k + 1) % p.size()]);
      count[a]++, count[b]++;
      sum[a] += vertices[b].value, sum[b] += vertices[a].value;
    }
  // Runs only after all sums are complete, so each mean uses the values from before the pass. A
  // neighbour reached through two polygons counts twice: value 1 with one such neighbour of 4
  // gives (4 + 4 + 1) / 3 = 3. The added 1 stands for the vertex itself, so a vertex in no polygon
  // keeps its value.
  for (size_t i = 0; i < vertices.size(); i++) vertices[i].value = (sum[i] + vertices[i].value) / (count[i] + 1);
}

TrimVertex InterpolateVertices(const TrimVertex& p, const TrimVertex& q, float value) {
  // Equal values would make the division below 0 / 0 or infinite, so the midpoint is used.
  if (p.value == q.value) return TrimVertex((p.point + q.point) / 2.f, (p.value + q.value) / 2.f);
  // The weight of q: values 4 and 1 cut at 2 give a = 2/3, and the mixed value is 4/3 + 2/3 = 2.
  // The point stays between p and q only if value lies between their values.
  const float a = (p.value - value) / (p.value - q.value);
  return TrimVertex(p.point * (1 - a) + q.point * a, p.value * (1 - a) + q.value * a);
}

void SplitPolygon(const TrimPolygon& polygon, std::vector<TrimVertex>& vertices, std::vector<TrimPolygon>* below,
                  std::vector<TrimPolygon>* above, std::vector<bool>* belowFlags, std::vector<bool>* aboveFlags,
                  std::unordered_map<long long, int>& edgeTable, float trimValue) {
  const size_t n = polygon.size();
  std::vector<char> up(n);
  size_t aboveCount = 0;
  for (size_t i = 0; i < n; i++) {
    up[i] = vertices[size_t(polygon[i])].value > trimValue;
    aboveCount += up[i] ? 1 : 0;
  }
  if (aboveCount == n) {
    above->push_back(polygon);
    aboveFlags->push_back(false);
    return;
  }
  if (aboveCount == 0) {
    below->push_back(polygon);
    belowFlags->push_back(false);
    return;
  }
  // The table is consulted first so that polygons crossing the same edge get the same vertex
  // index. The value is not part of the key, so a table must be used with one vertex list and one
  // trimValue only.
  auto cutVertex = [&](int a, int b) {
    const long long key = EdgeKey(a, b);
    auto it = edgeTable.find(key);
    if (it != edgeTable.end()) return it->second;
    const TrimVertex v = InterpolateVertices(vertices[size_t(a)], vertices[size_t(b)], trimValue);
    const int idx = int(vertices.size());
    vertices.push_back(v);
    edgeTable.emplace(key, idx);
    return idx;
  };
  // Both sides occur here, so an upward crossing exists and the search ends. Starting right at it
  // means that no piece is split by the start of the index list.
  size_t s = 0;
  while (!(up[s] && !up[(s + n - 1) % n])) s++;
  TrimPolygon piece{cutVertex(polygon[(s + n - 1) % n], polygon[s])};
  bool sideUp = true;
  // Takes n + 1 steps, because the last one returns to s and closes the final lower piece. With up
  // = {1, 1, 0, 0}, s is 0: the upper piece is cut(3,0), v0, v1, cut(1,2), and the lower one is
  // cut(1,2), v2, v3, cut(3,0). The piece begun in the last step repeats the first and is dropped.
  for (size_t k = 0; k <= n; k++) {
    const size_t from = (s + n - 1 + k) % n, to = (s + k) % n;
    if (bool(up[to]) == sideUp) {
      piece.push_back(polygon[to]);
      continue;
    }
    const int cut = cutVertex(polygon[from], polygon[to]);
    piece.push_back(cut);
    (sideUp ? above : below)->push_back(piece);
    (sideUp ? aboveFlags : belowFlags)->push_back(true);
    piece = TrimPolygon{cut, polygon[to]};
    sideUp = !sideUp;
  }
}

void SetConnectedComponents(const std::vector<TrimPolygon>& polygons, std::vector<std::vector<int>>& components) {
  std::vector<int> parent(polygons.size());
  for (size_t i = 0; i < parent.size(); i++) parent[i] = int(i);
  std::unordered_map<long long, int> edgeOwner;
  for (size_t i = 0; i < polygons.size(); i++) {
    const TrimPolygon& p = polygons[i];
    for (size_t k = 0; k < p.size(); k++) {
      const long long key = EdgeKey(p[k], p[(k + 1) % p.size()]);
      auto it = edgeOwner.find(key);
      if (it == edgeOwner.end()) {
        edgeOwner.emplace(key, int(i));
        continue;
      }
      // Merges the edge's earlier owner into polygon i by pointing every node on its path, root
      // included, at i. Polygon i thus stays the root while it is processed, and a root is the
      // largest index of its component. The first owner can stay in the table because it already
      // belongs to the merged set.
      int c = it->second;
      while (parent[size_t(c)] != c) {
        const int next = parent[size_t(c)];
        parent[size_t(c)] = int(i);
        c = next;
      }
      parent[size_t(c)] = int(i);
    }
  }
  // Points every polygon straight at its root, which the numbering below relies on when it looks
  // up parent[i].
  for (size_t i = 0; i < parent.size(); i++) {
    int r = int(i);
    while (parent[size_t(r)] != r) r = parent[size_t(r)];
    int c = int(i);
    while (parent[size_t(c)] != r) {
      const int next = parent[size_t(c)];
      parent[size_t(c)] = r;
      c = next;
    }
  }
  components.clear();
  // Components are numbered by rising root. If only polygons 0 and 2 of three share an edge, the
  // parents are {2, 1, 2} and the components {1} and {0, 2}.
  std::unordered_map<int, size_t> number;
  for (size_t i = 0; i < parent.size(); i++)
    if (parent[i] == int(i)) number.emplace(int(i), components.size()), components.emplace_back();
  for (size_t i = 0; i < parent.size(); i++) components[number[parent[i]]].push_back(int(i));
}

double TriangleArea(const Point3D<float>& a, const Point3D<float>& b, const Point3D<float>& c) {
  Point3D<float> n;
  CrossProduct(c - a, b - a, n);
  return double(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])) / 2;
}

double PolygonArea(const std::vector<TrimVertex>& vertices, const TrimPolygon& polygon) {
  const size_t n = polygon.size();
  if (n < 3) return 0;
  auto at = [&](size_t k) { return vertices[size_t(polygon[k])].point; };
  if (n == 3) return TriangleArea(at(0), at(1), at(2));
  // Larger polygons are measured as a fan around the mean of their corners. The triangle areas
  // carry no sign, so the winding does not matter; the sum is exact for a flat convex polygon.
  Point3D<float> c;
  for (size_t k = 0; k < n; k++) c += at(k);
  c /= float(n);
  double area = 0;
  for (size_t k = 0; k < n; k++) area += TriangleArea(c, at(k), at((k + 1) % n));
  return area;
}

void Triangulate(const std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons,
                 std::vector<TrimPolygon>& triangles) {
  // The output is emptied before the input is read, so the two must be different vectors.
  triangles.clear();
  MinimalAreaTriangulation<float> mat;
  std::vector<Point3D<float>> points;
  std::vector<TriangleIndex> tris;
  for (const TrimPolygon& p : polygons) {
    // Polygons with fewer than three corners vanish here.
    if (p.size() < 4) {
      if (p.size() == 3) triangles.push_back(p);
      continue;
    }
    points.clear();
    for (int v : p) points.push_back(vertices[size_t(v)].point);
    mat.GetTriangulation(points, tris);
    // The triangulation's indices are positions within this polygon, so they are mapped back
    // through p to the vertex list.
    for (const TriangleIndex& t : tris)
      triangles.push_back({p[size_t(t.idx[0])], p[size_t(t.idx[1])], p[size_t(t.idx[2])]});
  }
}

void RemoveHangingVertices(std::vector<TrimVertex>& vertices, std::vector<TrimPolygon>& polygons) {
  // Holds -1 for an unused vertex and 0 for a used one, then the new index. With only vertices 1
  // and 3 of four in use it ends as {-1, 0, -1, 1}, and the kept vertices retain their order.
  std::vector<int> number(vertices.size(), -1);
  for (const TrimPolygon& p : polygons)
    for (int v : p) number[size_t(v)] = 0;
  std::vector<TrimVertex> kept;
  for (size_t i = 0; i < vertices.size(); i++)
    if (number[i] == 0) number[i] = int(kept.size()), kept.push_back(vertices[i]);
  for (TrimPolygon& p : polygons)
    for (int& v : p) v = number[size_t(v)];
  vertices = std::move(kept);
}

int PoissonReconstruction::trimmSurface(float, int smoothIterations, float islandAreaRatio, bool triangulate) {
  if (logCenter) logCenter->begin("trimmSurface");
  CoredVectorMeshData& mesh = var->mesh;
  if (mesh.polygons.empty()) {
    std::printf("[Trimm Surface ERROR: no polygons, do reconstruction first, call reconstruction()]\n");
    std::fflush(stdout);
    return 0;
  }
  std::vector<TrimVertex> vertexList(mesh.inCorePoints);
  vertexList.insert(vertexList.end(), mesh.outOfCorePoints.begin(), mesh.outOfCorePoints.end());
  const int inCore = int(mesh.inCorePoints.size());
  std::vector<TrimPolygon> polygonList = mesh.polygons;
  // A negative index v names out-of-core point ~v, which follows the in-core points in the joined
  // list. With 10 in-core points, -1 becomes 10 and -3 becomes 12.
  for (TrimPolygon& p : polygonList)
    for (int& v : p)
      if (v < 0) v = ~v + inCore;
  for (int i = 0; i < smoothIterations; i++) SmoothValues(vertexList, polygonList);

  // The range of the finite values: a non-finite value neither sets the range
  // nor survives the cut.
  float lo = 0, hi = 0;
  // Lets the first finite value set both bounds; otherwise the initial 0 would enter the range.
  bool any = false;
  for (const TrimVertex& v : vertexList) {
    if (!std::isfinite(v.value)) continue;
    if (!any) lo = hi = v.value, any = true;
    lo = std::min(lo, v.value), hi = std::max(hi, v.value);
  }
  std::printf("Value Range: [%f,%f]\n", double(lo), double(hi));
  // A range of [2, 8] is cut at 4. The function's unnamed float argument has no influence on this.
  const float trimValue = hi * 0.5f;
  std::cout << "Trim value = " << trimValue << std::endl;

  if (trimValue != 0) {
    for (TrimVertex& v : vertexList)
      if (!std::isfinite(v.value)) v.value = lo;
    std::vector<TrimPolygon> below, above;
    std::vector<bool> belowFlags, aboveFlags;
    std::unordered_map<long long, int> edgeTable;
    for (const TrimPolygon& p : polygonList)
      SplitPolygon(p, vertexList, &below, &above, &belowFlags, &aboveFlags, edgeTable, trimValue);
    if (islandAreaRatio > 0) {
      std::vector<std::vector<int>> belowComponents, aboveComponents;
      SetConnectedComponents(below, belowComponents);
      SetConnectedComponents(above, aboveComponents);
      // Sums the area of each component and marks it as touched if at least one of its polygons
      // was made by a cut. The flags are found by polygon position, so they fit only the lists as
      // SplitPolygon filled them.
      auto measure = [&](const std::vector<std::vector<int>>& comps, const std::vector<TrimPolygon>& polys,
                         const std::vector<bool>& flags, std::vector<double>& areas, std::vector<bool>& touched) {
        areas.assign(comps.size(), 0);
        touched.assign(comps.size(), false);
        for (size_t c = 0; c < comps.size(); c++)
          for (int p : comps[c]) {
            areas[c] += PolygonArea(vertexList, polys[size_t(p)]);
            if (flags[size_t(p)]) touched[c] = true;
          }
      };
      std::vector<double> belowAreas, aboveAreas;
      std::vector<bool> belowTouched, aboveTouched;
      measure(belowComponents, below, belowFlags, belowAreas, belowTouched);
      measure(aboveComponents, above, aboveFlags, aboveAreas, aboveTouched);
      double total = 0;
      for (double a : belowAreas) total += a;
      for (double a : aboveAreas) total += a;
      std::vector<TrimPolygon> newBelow, newAbove;
      for (size_t c = 0; c < belowComponents.size(); c++) {
        // A small component changes side only if it borders the cut. With ratio 0.01 and total
        // area 200, a touched piece of area 1.5 moves and one of area 2 stays. An untouched island
        // stays whatever its size.
        const bool keep = belowAreas[c] >= islandAreaRatio * total || !belowTouched[c];
        for (int p : belowComponents[c]) (keep ? newBelow : newAbove).push_back(below[size_t(p)]);
      }
      for (size_t c = 0; c < aboveComponents.size(); c++) {
        const bool keep = aboveAreas[c] >= islandAreaRatio * total || !aboveTouched[c];
        for (int p : aboveComponents[c]) (keep ? newAbove : newBelow).push_back(above[size_t(p)]);
      }
      below = std::move(newBelow);
      above = std::move(newAbove);
    }
    // Triangulation has to follow the island step, since it changes polygon positions and would
    // part them from their flags.
    if (triangulate) {
      std::vector<TrimPolygon> triangles;
      Triangulate(vertexList, below, triangles);
      below = std::move(triangles);
      Triangulate(vertexList, above, triangles);
      above = std::move(triangles);
    }
    // Only above is renumbered, so the indices in below no longer fit vertexList after this call.
    RemoveHangingVertices(vertexList, above);
    if (logCenter) logCenter->end("trimmSurface");
    if (logCenter) logCenter->begin("store trimmend surface");
    vertices.clear();
    for (const TrimVertex& v : vertexList) vertices.push_back(ValueVertex{v.point[0], v.point[1], v.point[2], v.value});
    polygons = std::move(above);
  }
  if (logCenter) logCenter->end("store trimmend surface");
  return 0;
}

}  // namespace poisson

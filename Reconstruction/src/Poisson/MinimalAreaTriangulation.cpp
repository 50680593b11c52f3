/*
 * Picks the triangles of a closed polygon whose summed area is smallest. Three and four vertices
 * are settled directly; beyond that the public entry resets both tables, GetArea fills them by
 * recursion from edge (0, 1), and the recursive GetTriangulation reads the chosen apexes back. The
 * tables are members, so one object must not serve two threads at once.
 */
#include "Reconstruction/src/Poisson/MinimalAreaTriangulation.h"

namespace poisson {

namespace {

float doubleArea(const Point3D<float>& a, const Point3D<float>& b, const Point3D<float>& c) {
  Point3D<float> n;
  CrossProduct(b - a, c - a, n);
  return float(Length(n));
}

TriangleIndex triangle(int a, int b, int c) {
  TriangleIndex t;
  t.idx[0] = a, t.idx[1] = b, t.idx[2] = c;
  return t;
}

}  // namespace

void MinimalAreaTriangulation<float>::GetTriangulation(const std::vector<Point3D<float>>& vertices,
                                                       std::vector<TriangleIndex>& triangles) {
  const size_t n = vertices.size();
  triangles.clear();
  if (n == 3) {
    triangles.push_back(triangle(0, 1, 2));
    return;
  }
  if (n == 4) {
    const auto& p = vertices;
    const float a = doubleArea(p[0], p[1], p[2]) + doubleArea(p[2], p[3], p[0]);
    const float b = doubleArea(p[0], p[1], p[3]) + doubleArea(p[3], p[1], p[2]);
    if (a > b) {
      triangles.push_back(triangle(0, 1, 3));
      triangles.push_back(triangle(3, 1, 2));
    } else {
      triangles.push_back(triangle(0, 1, 2));
      triangles.push_back(triangle(2, 3, 0));
    }
    return;
  }
  bestArea.assign(n * n, -1.f);
  bestMid.assign(n * n, -1);
  GetArea(0, 1, vertices);
  GetTriangulation(0, 1, vertices, triangles);
}

float MinimalAreaTriangulation<float>::GetArea(size_t i, size_t j, const std::vector<Point3D<float>>& p) {
  const size_t n = p.size();
  // Lifts i past j so that the wrapping chain becomes a plain range: with n = 5, edge (0, 1) tries
  // r = 2 to 4 and edge (3, 1) tries r = 2.
  const size_t e = i < j ? i + n : i;
  const size_t ij = i * n + j;
  if (e <= j + 1) {
    bestArea[ij] = 0;
    return 0;
  }
  if (bestMid[ij] != -1) return bestArea[ij];
  float best = 3.4028235e38f;
  int mid = -1;
  for (size_t r = j + 1; r < e; r++) {
    const size_t k = r % n;
    const float a = doubleArea(p[k], p[i], p[j]);
    float t, second;
    if (bestArea[i * n + k] >= 0) {
      t = a + bestArea[i * n + k];
      // The other part cannot be negative, so a candidate already above best is dropped before
      // recursing into it.
      if (t > best) continue;
      // A stored zero goes through GetArea again, which returns it at once from the base case or
      // the table.
      second = bestArea[k * n + j] > 0 ? bestArea[k * n + j] : GetArea(k, j, p);
    } else {
      const float first = bestArea[k * n + j] >= 0 ? bestArea[k * n + j] : GetArea(k, j, p);
      t = a + first;
      if (t > best) continue;
      second = GetArea(i, k, p);
    }
    const float total = t + second;
    if (total < best) best = total, mid = int(k);
  }
  bestArea[ij] = best;
  bestMid[ij] = mid;
  return best;
}

void MinimalAreaTriangulation<float>::GetTriangulation(size_t i, size_t j, const std::vector<Point3D<float>>& p,
                                                       std::vector<TriangleIndex>& triangles) {
  const size_t n = p.size();
  const size_t e = i < j ? i + n : i;
  if (j + 1 >= e) return;
  const int k = bestMid[i * n + j];
  // No apex was recorded if no total beat the starting value, as with NaN coordinates.
  if (k < 0) return;
  triangles.push_back(triangle(int(i), int(j), k));
  GetTriangulation(i, size_t(k), p, triangles);
  GetTriangulation(size_t(k), j, p, triangles);
}

}  // namespace poisson

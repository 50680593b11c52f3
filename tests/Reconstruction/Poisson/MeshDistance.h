// Distances between two triangle meshes: from every vertex of one to the
// nearest triangle of the other, through a uniform grid of the triangles.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include "MeshChecks.h"

namespace poisson_test {

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Distance from p to the triangle abc, by the region of the triangle's plane
// that holds the projection of p (vertex, edge or face).
inline double pointTriangleDistance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  auto at = [&](double v, double w) {
    const Vec3 q{a.x + ab.x * v + ac.x * w, a.y + ab.y * v + ac.y * w, a.z + ab.z * v + ac.z * w};
    const Vec3 d = sub(p, q);
    return std::sqrt(dot(d, d));
  };
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return at(0, 0);
  const Vec3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return at(1, 0);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
  const Vec3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return at(0, 1);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(1 - w, w);
  }
  const double denom = 1 / (va + vb + vc);
  return at(vb * denom, vc * denom);
}

struct TriangleMesh {
  std::vector<Vec3> vertices;
  std::vector<std::array<int, 3>> triangles;
};

// Nearest-triangle queries within a few grid cells of the query point.
class TriangleGrid {
 public:
  TriangleGrid(const TriangleMesh& mesh, double cell) : mesh_(mesh), cell_(cell) {
    for (size_t t = 0; t < mesh.triangles.size(); t++) {
      int lo[3], hi[3];
      for (int a = 0; a < 3; a++) lo[a] = std::numeric_limits<int>::max(), hi[a] = std::numeric_limits<int>::min();
      for (int v : mesh.triangles[t]) {
        const int k[3] = {key(mesh.vertices[size_t(v)].x), key(mesh.vertices[size_t(v)].y),
                          key(mesh.vertices[size_t(v)].z)};
        for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], k[a]), hi[a] = std::max(hi[a], k[a]);
      }
      for (int x = lo[0]; x <= hi[0]; x++)
        for (int y = lo[1]; y <= hi[1]; y++)
          for (int z = lo[2]; z <= hi[2]; z++) cells_[pack(x, y, z)].push_back(int(t));
    }
  }
  // Distance to the nearest triangle, or infinity when none lies within
  // `rings` cells of the point's cell.
  double distance(const Vec3& p, int rings) const {
    const int k[3] = {key(p.x), key(p.y), key(p.z)};
    double best = std::numeric_limits<double>::infinity();
    for (int x = k[0] - rings; x <= k[0] + rings; x++)
      for (int y = k[1] - rings; y <= k[1] + rings; y++)
        for (int z = k[2] - rings; z <= k[2] + rings; z++) {
          const auto it = cells_.find(pack(x, y, z));
          if (it == cells_.end()) continue;
          for (int t : it->second) {
            const auto& tri = mesh_.triangles[size_t(t)];
            best = std::min(best, pointTriangleDistance(p, mesh_.vertices[size_t(tri[0])],
                                                        mesh_.vertices[size_t(tri[1])], mesh_.vertices[size_t(tri[2])]));
          }
        }
    return best;
  }

 private:
  int key(double v) const { return int(std::floor(v / cell_)); }
  static long long pack(int x, int y, int z) {
    return ((long long)(x + (1 << 20)) << 42) | ((long long)(y + (1 << 20)) << 21) | (long long)(z + (1 << 20));
  }
  const TriangleMesh& mesh_;
  double cell_;
  std::unordered_map<long long, std::vector<int>> cells_;
};

// The largest and the mean distance from the vertices of `from` to `to`, both
// ways (the larger of the two of each); a vertex with no triangle within
// three cells counts as infinitely far.
struct MeshGap {
  double largest = 0, mean = 0;
};
inline MeshGap meshGap(const TriangleMesh& a, const TriangleMesh& b, double cell) {
  auto oneWay = [cell](const TriangleMesh& from, const TriangleMesh& to) {
    const TriangleGrid grid(to, cell);
    MeshGap g;
    for (const Vec3& v : from.vertices) {
      const double d = grid.distance(v, 3);
      g.largest = std::max(g.largest, d);
      g.mean += d;
    }
    if (!from.vertices.empty()) g.mean /= double(from.vertices.size());
    return g;
  };
  const MeshGap ab = oneWay(a, b), ba = oneWay(b, a);
  return MeshGap{std::max(ab.largest, ba.largest), std::max(ab.mean, ba.mean)};
}

}  // namespace poisson_test

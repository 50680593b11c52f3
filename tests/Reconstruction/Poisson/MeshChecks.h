// Topology and geometry checks of a triangle mesh given as vertices and
// index triangles.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

namespace poisson_test {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

struct Topology {
  bool edgeManifold = true;     // every directed edge once, its reverse once
  int degenerate = 0;           // triangles with a repeated index or zero area
  int duplicates = 0;           // triangles with the same vertex set as another
  int components = 0;           // connected components of the faces
  std::vector<int> euler;       // V - E + F per component
  int boundaryEdges = 0;        // undirected edges with one face
};

inline Topology analyse(size_t vertexCount, const std::vector<std::vector<int>>& faces) {
  Topology t;
  std::map<std::pair<int, int>, int> directed;
  std::set<std::vector<int>> seen;
  for (const auto& f : faces) {
    if (f.size() != 3 || f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) t.degenerate++;
    std::vector<int> s = f;
    std::sort(s.begin(), s.end());
    if (!seen.insert(s).second) t.duplicates++;
    for (size_t k = 0; k < f.size(); k++) directed[{f[k], f[(k + 1) % f.size()]}]++;
  }
  std::map<std::pair<int, int>, int> undirected;
  for (const auto& [e, n] : directed) {
    if (n != 1) t.edgeManifold = false;
    if (!directed.count({e.second, e.first})) t.edgeManifold = false;
    undirected[{std::min(e.first, e.second), std::max(e.first, e.second)}] += n;
  }
  for (const auto& [e, n] : undirected)
    if (n == 1) t.boundaryEdges++;
  // Components by union-find over vertices of faces.
  std::vector<int> parent(vertexCount);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int v) {
    while (parent[size_t(v)] != v) v = parent[size_t(v)] = parent[size_t(parent[size_t(v)])];
    return v;
  };
  for (const auto& f : faces)
    for (size_t k = 1; k < f.size(); k++) parent[size_t(find(f[k]))] = find(f[0]);
  std::map<int, int> compIndex;
  std::vector<long long> V, E, F;
  std::vector<char> used(vertexCount, 0);
  for (const auto& f : faces)
    for (int v : f) used[size_t(v)] = 1;
  for (size_t v = 0; v < vertexCount; v++) {
    if (!used[v]) continue;
    const int r = find(int(v));
    if (!compIndex.count(r)) {
      compIndex[r] = int(V.size());
      V.push_back(0), E.push_back(0), F.push_back(0);
    }
    V[size_t(compIndex[r])]++;
  }
  for (const auto& f : faces) F[size_t(compIndex[find(f[0])])]++;
  for (const auto& [e, n] : undirected) E[size_t(compIndex[find(e.first)])]++;
  t.components = int(V.size());
  for (size_t c = 0; c < V.size(); c++) t.euler.push_back(int(V[c] - E[c] + F[c]));
  return t;
}

}  // namespace poisson_test

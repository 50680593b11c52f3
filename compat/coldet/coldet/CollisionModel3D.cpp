// The bounding-volume hierarchy behind CollisionModel3D.
//
// Build: the triangles' centroids are binned along each axis (16 bins) and
// each node is split where the surface-area cost is lowest; small nodes that
// no split improves become leaves, and a hierarchy that grows too deep falls back to median splits
// so the query stack can never overflow. The triangles are then stored in
// leaf order, so a leaf reads one contiguous block.
//
// Query: an iterative walk with a fixed stack that tests both children of a
// node and goes to the farther one first (float slab tests against padded
// boxes), and the watertight ray-triangle test (shear the
// triangle into the ray's frame, three edge functions, one division) in
// double precision for the leaves.
#include "coldet/CollisionModel3D.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace coldet {
namespace {

constexpr int kBins = 16;
// Nodes of up to kMaxLeaf triangles are always leaves; nodes of up to
// kMaxSahLeaf become leaves when no split is cheaper.
constexpr std::uint32_t kMaxLeaf = 4;
constexpr std::uint32_t kMaxSahLeaf = 16;
// Below this depth the surface-area splits are used; beyond it, median
// splits bound the depth by another log2(triangle count) levels.
constexpr int kMaxSahDepth = 64;
constexpr int kStackSize = 128;
// Boxes grow by this fraction of the model's size, which covers the rounding
// of the float slab test so that no triangle hit is lost to it.
constexpr float kBoxPadding = 1e-5f;
// A triangle whose edge cross product is at most this fraction of the
// product of its edge lengths is degenerate and is never hit.
constexpr double kDegenerateSine = 1e-10;

constexpr std::uint32_t kInnerFlag = 0x80000000u;

struct Triangle {
  float v[9];
};

struct Box {
  float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max()};
  float hi[3] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                 -std::numeric_limits<float>::max()};

  void grow(const float* p) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  void grow(const Box& b) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], b.lo[k]);
      hi[k] = std::max(hi[k], b.hi[k]);
    }
  }
  bool empty() const { return lo[0] > hi[0]; }
  float halfArea() const {
    if (empty()) return 0.0f;
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    return dx * dy + dy * dz + dz * dx;
  }
};

// Leaves: count = number of triangles from `first`. Inner nodes: the left
// child follows the node, `first` is the right child, count is kInnerFlag.
struct Node {
  float lo[3];
  std::uint32_t first;
  float hi[3];
  std::uint32_t count;
};

int binOf(float centroid, float lo, float scale) {
  const int b = static_cast<int>((centroid - lo) * scale);
  return std::min(std::max(b, 0), kBins - 1);
}

bool isDegenerate(const float* a, const float* b, const float* c) {
  const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  const double l1 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
  const double l2 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
  return !(nn > kDegenerateSine * kDegenerateSine * l1 * l2) || !std::isfinite(nn);
}

// The ray in the frame of the watertight test: kz is the dominant direction
// axis, (Sx, Sy, Sz) the shear that maps the direction onto that axis.
struct Ray {
  double o[3];
  int kx, ky, kz;
  double sx, sy, sz;
  double tmin, tmax;
  float fo[3];
  float inv[3];
  int negative[3];
};

// The watertight two-sided test: true when the ray meets the triangle at a
// parameter within [tmin, tmax]. Edge functions of an edge shared by two
// triangles are computed from the same vertex values and so agree exactly
// in magnitude, which is what leaves no gap between them.
bool hitTriangle(const Ray& r, const Triangle& t) {
  const double ax = double(t.v[r.kx]) - r.o[r.kx], ay = double(t.v[r.ky]) - r.o[r.ky],
               az = double(t.v[r.kz]) - r.o[r.kz];
  const double bx = double(t.v[3 + r.kx]) - r.o[r.kx], by = double(t.v[3 + r.ky]) - r.o[r.ky],
               bz = double(t.v[3 + r.kz]) - r.o[r.kz];
  const double cx = double(t.v[6 + r.kx]) - r.o[r.kx], cy = double(t.v[6 + r.ky]) - r.o[r.ky],
               cz = double(t.v[6 + r.kz]) - r.o[r.kz];
  const double pax = ax - r.sx * az, pay = ay - r.sy * az;
  const double pbx = bx - r.sx * bz, pby = by - r.sy * bz;
  const double pcx = cx - r.sx * cz, pcy = cy - r.sy * cz;
  const double u = pcx * pby - pcy * pbx;
  const double v = pax * pcy - pay * pcx;
  const double w = pbx * pay - pby * pax;
  if ((u < 0.0 || v < 0.0 || w < 0.0) && (u > 0.0 || v > 0.0 || w > 0.0)) return false;
  const double det = u + v + w;
  if (det == 0.0) return false;
  const double tScaled = u * (r.sz * az) + v * (r.sz * bz) + w * (r.sz * cz);
  const double tHit = tScaled / det;
  return tHit >= r.tmin && tHit <= r.tmax;
}

class BvhModel final : public CollisionModel3D {
 public:
  void setTriangleNumber(int num) override {
    requireBuilding("setTriangleNumber");
    if (num < 0) throw std::invalid_argument("CollisionModel3D::setTriangleNumber: negative triangle count");
    triangles.reserve(static_cast<std::size_t>(num));
  }

  void addTriangle(const float* v1, const float* v2, const float* v3) override {
    requireBuilding("addTriangle");
    if (v1 == nullptr || v2 == nullptr || v3 == nullptr) {
      throw std::invalid_argument("CollisionModel3D::addTriangle: null corner");
    }
    Triangle t;
    std::copy(v1, v1 + 3, t.v);
    std::copy(v2, v2 + 3, t.v + 3);
    std::copy(v3, v3 + 3, t.v + 6);
    triangles.push_back(t);
  }

  void finalize() override;

  bool rayCollision(const float* origin, const float* direction, bool closest, float segmin,
                    float segmax) override;

 private:
  void requireBuilding(const char* call) const {
    if (finalized) throw std::logic_error(std::string("CollisionModel3D::") + call + " after finalize");
  }
  std::uint32_t build(std::uint32_t begin, std::uint32_t end, int depth);

  bool finalized = false;
  std::vector<Triangle> triangles;
  std::vector<Node> nodes;
  // Build-time data, released by finalize.
  std::vector<std::uint32_t> order;
  std::vector<Box> bounds;
  std::vector<std::array<float, 3>> centroids;
};

std::uint32_t BvhModel::build(std::uint32_t begin, std::uint32_t end, int depth) {
  const std::uint32_t index = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back(Node());
  Box box, centroidBox;
  for (std::uint32_t i = begin; i < end; ++i) {
    box.grow(bounds[order[i]]);
    centroidBox.grow(centroids[order[i]].data());
  }
  const std::uint32_t n = end - begin;
  auto makeLeaf = [&]() {
    Node& node = nodes[index];
    std::copy(box.lo, box.lo + 3, node.lo);
    std::copy(box.hi, box.hi + 3, node.hi);
    node.first = begin;
    node.count = n;
    return index;
  };
  if (n <= kMaxLeaf) return makeLeaf();

  float extent[3];
  for (int k = 0; k < 3; ++k) extent[k] = centroidBox.hi[k] - centroidBox.lo[k];
  int axis = 0;
  if (extent[1] > extent[axis]) axis = 1;
  if (extent[2] > extent[axis]) axis = 2;

  std::uint32_t mid = begin + n / 2;
  bool split = false;
  if (depth < kMaxSahDepth && extent[axis] > 0.0f) {
    // Surface-area cost of splitting after each bin, on every axis.
    float bestCost = std::numeric_limits<float>::max();
    int bestAxis = -1, bestSplit = -1;
    for (int k = 0; k < 3; ++k) {
      if (!(extent[k] > 0.0f)) continue;
      Box binBox[kBins];
      std::uint32_t binCount[kBins] = {};
      const float scale = kBins / extent[k];
      for (std::uint32_t i = begin; i < end; ++i) {
        const int b = binOf(centroids[order[i]][k], centroidBox.lo[k], scale);
        ++binCount[b];
        binBox[b].grow(bounds[order[i]]);
      }
      float leftCost[kBins - 1];
      Box acc;
      std::uint32_t cnt = 0;
      for (int s = 0; s < kBins - 1; ++s) {
        acc.grow(binBox[s]);
        cnt += binCount[s];
        leftCost[s] = acc.halfArea() * static_cast<float>(cnt);
      }
      acc = Box();
      cnt = 0;
      for (int s = kBins - 1; s > 0; --s) {
        acc.grow(binBox[s]);
        cnt += binCount[s];
        const float cost = leftCost[s - 1] + acc.halfArea() * static_cast<float>(cnt);
        if (cnt < n && cost < bestCost) {
          bestCost = cost;
          bestAxis = k;
          bestSplit = s;
        }
      }
    }
    const float leafCost = box.halfArea() * static_cast<float>(n);
    if (bestSplit > 0) {
      if (n <= kMaxSahLeaf && bestCost >= leafCost) return makeLeaf();
      axis = bestAxis;
      const float lo = centroidBox.lo[axis], scale = kBins / extent[axis];
      std::uint32_t* p = std::partition(order.data() + begin, order.data() + end, [&](std::uint32_t tri) {
        return binOf(centroids[tri][axis], lo, scale) < bestSplit;
      });
      mid = static_cast<std::uint32_t>(p - order.data());
      split = mid > begin && mid < end;
    }
  }
  if (!split) {
    // Coincident centroids or a hierarchy grown too deep: median split.
    mid = begin + n / 2;
    std::nth_element(order.data() + begin, order.data() + mid, order.data() + end,
                     [&](std::uint32_t a, std::uint32_t b) { return centroids[a][axis] < centroids[b][axis]; });
  }
  build(begin, mid, depth + 1);
  const std::uint32_t right = build(mid, end, depth + 1);
  Node& node = nodes[index];
  std::copy(box.lo, box.lo + 3, node.lo);
  std::copy(box.hi, box.hi + 3, node.hi);
  node.first = right;
  node.count = kInnerFlag;
  return index;
}

void BvhModel::finalize() {
  if (finalized) throw std::logic_error("CollisionModel3D::finalize called twice");
  finalized = true;
  if (triangles.size() >= kInnerFlag) throw std::length_error("CollisionModel3D: too many triangles");

  // Degenerate triangles are left out: they can never be hit.
  Box all;
  bounds.resize(triangles.size());
  centroids.resize(triangles.size());
  for (std::uint32_t i = 0; i < triangles.size(); ++i) {
    const Triangle& t = triangles[i];
    if (isDegenerate(t.v, t.v + 3, t.v + 6)) continue;
    Box b;
    b.grow(t.v);
    b.grow(t.v + 3);
    b.grow(t.v + 6);
    all.grow(b);
    order.push_back(i);
    bounds[i] = b;
    centroids[i] = {(t.v[0] + t.v[3] + t.v[6]) / 3.0f, (t.v[1] + t.v[4] + t.v[7]) / 3.0f,
                    (t.v[2] + t.v[5] + t.v[8]) / 3.0f};
  }
  if (!order.empty()) {
    nodes.reserve(2 * order.size() / kMaxLeaf + 1);
    build(0, static_cast<std::uint32_t>(order.size()), 0);

    float size = 0.0f;
    for (int k = 0; k < 3; ++k) {
      size = std::max(size, all.hi[k] - all.lo[k]);
      size = std::max(size, std::max(std::abs(all.hi[k]), std::abs(all.lo[k])));
    }
    const float pad = kBoxPadding * size + std::numeric_limits<float>::min();
    for (Node& node : nodes) {
      for (int k = 0; k < 3; ++k) {
        node.lo[k] -= pad;
        node.hi[k] += pad;
      }
    }
  }
  std::vector<Triangle> sorted;
  sorted.reserve(order.size());
  for (std::uint32_t tri : order) sorted.push_back(triangles[tri]);
  triangles.swap(sorted);
  nodes.shrink_to_fit();
  std::vector<std::uint32_t>().swap(order);
  std::vector<Box>().swap(bounds);
  std::vector<std::array<float, 3>>().swap(centroids);
}

bool BvhModel::rayCollision(const float* origin, const float* direction, bool closest, float segmin, float segmax) {
  if (!finalized) throw std::logic_error("CollisionModel3D::rayCollision before finalize");
  if (closest) throw std::invalid_argument("CollisionModel3D::rayCollision: closest-hit queries are not offered");
  if (origin == nullptr || direction == nullptr) {
    throw std::invalid_argument("CollisionModel3D::rayCollision: null origin or direction");
  }
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(origin[k]) || !std::isfinite(direction[k])) {
      throw std::invalid_argument("CollisionModel3D::rayCollision: non-finite origin or direction");
    }
  }
  if (direction[0] == 0.0f && direction[1] == 0.0f && direction[2] == 0.0f) {
    throw std::invalid_argument("CollisionModel3D::rayCollision: zero direction");
  }
  if (nodes.empty() || !(segmin <= segmax)) return false;

  Ray r;
  r.kz = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::abs(direction[k]) > std::abs(direction[r.kz])) r.kz = k;
  }
  r.kx = (r.kz + 1) % 3;
  r.ky = (r.kx + 1) % 3;
  for (int k = 0; k < 3; ++k) {
    r.o[k] = origin[k];
    r.fo[k] = origin[k];
    // A zero component becomes a tiny one for the slab test only, which
    // keeps 0 · infinity (a NaN) out of it; the triangle test uses the
    // true direction.
    const float d = direction[k] != 0.0f ? direction[k] : std::copysign(1e-30f, direction[k]);
    r.inv[k] = 1.0f / d;
    r.negative[k] = r.inv[k] < 0.0f ? 1 : 0;
  }
  const double dz = direction[r.kz];
  r.sx = double(direction[r.kx]) / dz;
  r.sy = double(direction[r.ky]) / dz;
  r.sz = 1.0 / dz;
  r.tmin = segmin;
  r.tmax = segmax;

  // Whether the segment meets a node's box, and where it enters it.
  auto hits = [&](const Node& node, float* entry) {
    float t0 = segmin, t1 = segmax;
    for (int k = 0; k < 3; ++k) {
      const float near = ((r.negative[k] ? node.hi[k] : node.lo[k]) - r.fo[k]) * r.inv[k];
      const float far = ((r.negative[k] ? node.lo[k] : node.hi[k]) - r.fo[k]) * r.inv[k];
      t0 = near > t0 ? near : t0;
      t1 = far < t1 ? far : t1;
    }
    *entry = t0;
    return t0 <= t1;
  };

  float rootEntry;
  if (!hits(nodes[0], &rootEntry)) return false;
  std::uint32_t stack[kStackSize];
  int sp = 0;
  std::uint32_t current = 0;
  for (;;) {
    const Node& node = nodes[current];
    if ((node.count & kInnerFlag) == 0) {
      const Triangle* t = triangles.data() + node.first;
      for (std::uint32_t i = 0; i < node.count; ++i) {
        if (hitTriangle(r, t[i])) return true;
      }
      if (sp == 0) return false;
      current = stack[--sp];
      continue;
    }
    // Both children are tested here. The farther one is visited first and
    // the nearer one, when hit too, waits on the stack: any hit ends the
    // query, and the segments asked for start on the mesh itself, where the
    // nearest nodes hold the faces around the origin, which the segment
    // start excludes, while an occluder lies farther along. This halves the
    // work of visibility queries against visiting the nearer child first.
    const std::uint32_t left = current + 1;
    const std::uint32_t right = node.first;
    float entryLeft, entryRight;
    const bool hitLeft = hits(nodes[left], &entryLeft);
    const bool hitRight = hits(nodes[right], &entryRight);
    if (hitLeft && hitRight) {
      if (entryLeft > entryRight) {
        stack[sp++] = right;
        current = left;
      } else {
        stack[sp++] = left;
        current = right;
      }
    } else if (hitLeft) {
      current = left;
    } else if (hitRight) {
      current = right;
    } else {
      if (sp == 0) return false;
      current = stack[--sp];
    }
  }
}

}  // namespace

CollisionModel3D* newCollisionModel3D(bool /*isStatic*/) { return new BvhModel(); }

}  // namespace coldet

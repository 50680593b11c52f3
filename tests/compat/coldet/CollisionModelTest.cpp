// The collision layer against an independent brute-force reference on random
// triangle soups, on closed meshes (rays through shared edges and vertices),
// at the inclusive segment ends, with degenerate triangles, and when misused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "coldet/CollisionModel3D.h"

namespace {

using coldet::CollisionModel3D;

struct Vec {
  double x, y, z;
};
Vec sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Triangles as 9 floats each.
using Soup = std::vector<float>;

// Returns a model that is ready for queries: set the count, add the triangles, then finalize(),
// after which the model refuses more triangles. The soup's length must be a multiple of nine,
// because each pass reads nine floats from i on. An empty soup gives a count of 0, skips the loop
// and is still finalized.
std::unique_ptr<CollisionModel3D> makeModel(const Soup& soup) {
  std::unique_ptr<CollisionModel3D> model(coldet::newCollisionModel3D(true));
  model->setTriangleNumber(static_cast<int>(soup.size() / 9));
  for (std::size_t i = 0; i < soup.size(); i += 9) model->addTriangle(&soup[i], &soup[i + 3], &soup[i + 6]);
  model->finalize();
  return model;
}

// Möller–Trumbore in double: the parameter t of the hit, or NaN for none.
double referenceHit(const float* tri, const Vec& o, const Vec& d) {
  const Vec a{tri[0], tri[1], tri[2]}, b{tri[3], tri[4], tri[5]}, c{tri[6], tri[7], tri[8]};
  const Vec e1 = sub(b, a), e2 = sub(c, a);
  const Vec p = cross(d, e2);
  const double det = dot(e1, p);
  // The determinant is zero when the ray runs parallel to the triangle's plane or the triangle has
  // no area, and dividing by it would give no usable weights. Both signs pass, so the reference
  // hits a triangle from either side.
  if (det == 0.0) return std::nan("");
  const Vec s = sub(o, a);
  const double u = dot(s, p) / det;
  // u and v are the weights of corners b and c, and 1 - u - v is that of a. The limits are
  // inclusive, so a point on an edge or corner counts as a hit.
  if (u < 0.0 || u > 1.0) return std::nan("");
  const Vec q = cross(s, e1);
  const double v = dot(d, q) / det;
  if (v < 0.0 || u + v > 1.0) return std::nan("");
  // The result counts in lengths of d and is negative for a triangle behind the origin, so the
  // caller has to check it against its segment.
  return dot(e2, q) / det;
}

TEST(CollisionModel, AgreesWithBruteForceOnRandomSoups) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  const int triangleCount = 10000;
  const int rayCount = 100000;
  Soup soup;
  std::vector<Vec> centre(triangleCount);
  std::vector<double> radius(triangleCount);
  for (int i = 0; i < triangleCount; ++i) {
    const float cx = unit(rng), cy = unit(rng), cz = unit(rng);
    for (int k = 0; k < 3; ++k) {
      soup.push_back(cx + 0.04f * gauss(rng));
      soup.push_back(cy + 0.04f * gauss(rng));
      soup.push_back(cz + 0.04f * gauss(rng));
    }
    // The pointer is taken after this triangle's last push_back and used only in this pass,
    // because a later push_back may move the vector's storage.
    const float* t = &soup[9 * i];
    centre[i] = {(double(t[0]) + t[3] + t[6]) / 3, (double(t[1]) + t[4] + t[7]) / 3, (double(t[2]) + t[5] + t[8]) / 3};
    for (int k = 0; k < 3; ++k) {
      const Vec r = sub(Vec{t[3 * k], t[3 * k + 1], t[3 * k + 2]}, centre[i]);
      // The sphere around the centroid reaches the farthest corner, and the small relative and
      // absolute padding leaves room for rounding.
      radius[i] = std::max(radius[i], std::sqrt(dot(r, r)) * (1 + 1e-9) + 1e-9);
    }
  }
  const std::unique_ptr<CollisionModel3D> model = makeModel(soup);

  // Hits this close to a segment end may go either way, since float and double can round to
  // different sides. With a segment from 0.1 to 0.4, a hit at t = 0.4000005 sets near but not
  // inside, so the model may answer yes or no.
  const double tol = 1e-6;
  int disagreements = 0, hits = 0;
  for (int r = 0; r < rayCount; ++r) {
    float o[3] = {1.4f * unit(rng) - 0.2f, 1.4f * unit(rng) - 0.2f, 1.4f * unit(rng) - 0.2f};
    float d[3] = {gauss(rng), gauss(rng), gauss(rng)};
    // Some rays run along the axes, where the slab test meets zero components.
    if (r % 10 == 0) d[r % 3] = d[(r + 1) % 3] = 0.0f;
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (float& v : d) v /= len;
    const float segmin = 0.3f * unit(rng);
    const float segmax = segmin + 0.5f * unit(rng);

    const Vec ov{o[0], o[1], o[2]}, dv{d[0], d[1], d[2]};
    bool inside = false, near = false;
    // Stopping at the first inside hit loses nothing: the inside range lies within the near range,
    // so that same pass sets near as well.
    for (int i = 0; i < triangleCount && !inside; ++i) {
      // Bounding-sphere rejection first, then the exact test.
      const Vec oc = sub(centre[i], ov);
      const double along = dot(oc, dv);
      // By Pythagoras the left side is the squared distance from the centre to the ray's line,
      // which relies on a direction of unit length. Where along the line the triangle lies is left
      // to the range checks on t.
      if (dot(oc, oc) - along * along > radius[i] * radius[i]) continue;
      const double t = referenceHit(&soup[9 * i], ov, dv);
      if (std::isnan(t)) continue;
      if (t >= segmin + tol && t <= segmax - tol) inside = true;
      if (t >= segmin - tol && t <= segmax + tol) near = true;
    }
    const bool got = model->rayCollision(o, d, false, segmin, segmax);
    hits += got ? 1 : 0;
    if ((inside && !got) || (!near && got)) ++disagreements;
  }
  EXPECT_EQ(disagreements, 0);
  // The soup is dense enough that both answers occur often.
  EXPECT_GT(hits, rayCount / 10);
  EXPECT_LT(hits, rayCount * 9 / 10);
}

// A closed cube [-1, 1]³ of 12·n² outward faces; grid vertices are exact floats.
Soup closedCube(int n) {
  Soup soup;
  // The fixed axis takes the side and the next two in cyclic order take u and v: for axis 1 and n
  // = 4, indices (1, 4) give y = side, z = -0.5 and x = 1. Index 0 gives exactly -1 and index n
  // exactly 1, so neighbouring faces meet without gaps.
  auto corner = [n](int axis, float side, int i, int j, float* p) {
    const float u = -1.0f + 2.0f * i / n, v = -1.0f + 2.0f * j / n;
    p[axis] = side;
    p[(axis + 1) % 3] = u;
    p[(axis + 2) % 3] = v;
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (float side : {-1.0f, 1.0f}) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          float p[4][3];
          corner(axis, side, i, j, p[0]);
          corner(axis, side, i + 1, j, p[1]);
          corner(axis, side, i + 1, j + 1, p[2]);
          corner(axis, side, i, j + 1, p[3]);
          const int order[2][3] = {{0, 1, 2}, {0, 2, 3}};
          for (const auto& tri : order) {
            for (int k : tri) soup.insert(soup.end(), p[k], p[k] + 3);
          }
        }
      }
    }
  }
  return soup;
}

TEST(CollisionModel, RaysThroughSharedEdgesAndVerticesOfAClosedMeshHit) {
  const int n = 4;
  const Soup cube = closedCube(n);
  ASSERT_EQ(cube.size(), 9u * 12 * n * n);
  const std::unique_ptr<CollisionModel3D> model = makeModel(cube);
  std::mt19937 rng(3);
  // Origins stay about 0.1 or more away from each face, so the hits lie well past t = 0 and, in a
  // cube whose diagonal is about 3.46, well before t = 10.
  std::uniform_real_distribution<float> inner(-0.9f, 0.9f);
  int rays = 0;
  // From inner points towards every grid vertex and every edge midpoint of the +X side.
  for (int o = 0; o < 20; ++o) {
    const float origin[3] = {inner(rng), inner(rng), inner(rng)};
    for (int i = 0; i <= 2 * n; ++i) {
      for (int j = 0; j <= 2 * n; ++j) {
        // The step is half a cell: for n = 4, i = 2 gives the grid line at -0.5 and i = 3 the
        // midpoint at -0.25. Two odd indices give a cell centre, which lies on the diagonal shared
        // by that cell's two triangles.
        const float target[3] = {1.0f, -1.0f + 1.0f * i / n, -1.0f + 1.0f * j / n};
        float d[3];
        float len = 0;
        for (int k = 0; k < 3; ++k) {
          d[k] = target[k] - origin[k];
          len += d[k] * d[k];
        }
        len = std::sqrt(len);
        for (float& v : d) v /= len;
        EXPECT_TRUE(model->rayCollision(origin, d, false, 0.0f, 10.0f))
            << "origin " << origin[0] << " " << origin[1] << " " << origin[2] << " target " << target[1] << " "
            << target[2];
        ++rays;
      }
    }
  }
  // Axis-aligned rays from the centre through vertices, edges and cube corners.
  const float centre[3] = {0, 0, 0};
  const float axisDirs[][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& d : axisDirs) EXPECT_TRUE(model->rayCollision(centre, d, false, 0.0f, 10.0f));
  const float s = 1.0f / std::sqrt(3.0f);
  const float diag[3] = {s, s, s};
  EXPECT_TRUE(model->rayCollision(centre, diag, false, 0.0f, 10.0f));
  EXPECT_GT(rays, 0);
}

TEST(CollisionModel, SegmentEndsAreInclusive) {
  // One triangle in the plane z = 1 around the z axis.
  const Soup tri = {-1, -1, 1, 1, -1, 1, 0, 1, 1};
  const std::unique_ptr<CollisionModel3D> model = makeModel(tri);
  const float o[3] = {0, 0, 0};
  const float up[3] = {0, 0, 1};
  const float down[3] = {0, 0, -1};
  const float above[3] = {0, 0, 2};
  // These are the float neighbours of 1, so the segment ends must be exact to the last bit, with
  // no tolerance.
  const float below1 = std::nextafter(1.0f, 0.0f), above1 = std::nextafter(1.0f, 2.0f);
  struct Case {
    const char* name;
    const float* origin;
    const float* dir;
    float segmin, segmax;
    bool hit;
  };
  // t counts in multiples of the direction, not in distance: from the origin, (0, 0, 2) reaches z
  // = 1 at t = 0.5.
  const float twice[3] = {0, 0, 2};
  const Case cases[] = {
      {"end at the plane", o, up, 0.0f, 1.0f, true},
      {"end just before the plane", o, up, 0.0f, below1, false},
      {"start at the plane", o, up, 1.0f, 5.0f, true},
      {"start just behind the plane", o, up, above1, 5.0f, false},
      {"point segment on the plane", o, up, 1.0f, 1.0f, true},
      {"empty segment", o, up, 2.0f, 1.0f, false},
      {"pointing away", o, down, 0.0f, 5.0f, false},
      {"back side (two-sided)", above, down, 0.0f, 5.0f, true},
      {"non-unit direction: t = 0.5", o, twice, 0.5f, 0.5f, true},
      {"non-unit direction: t up to 0.49", o, twice, 0.0f, 0.49f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model->rayCollision(c.origin, c.dir, false, c.segmin, c.segmax), c.hit) << c.name;
  }
}

TEST(CollisionModel, DegenerateTrianglesAreNeverHit) {
  const Soup degenerate = {
      0, 0, 1, 0, 0, 1, 0, 0, 1,     // one point
      -1, 0, 1, 1, 0, 1, 1, 0, 1,    // two equal corners
      -1, 0, 1, 0, 0, 1, 1, 0, 1,    // collinear along x
      0, -1, 0, 0, 0, 0, 0, 1, 0,    // collinear along the ray's path
  };
  const std::unique_ptr<CollisionModel3D> model = makeModel(degenerate);
  // Each ray passes through at least one degenerate triangle: the first meets the point and both
  // x-aligned lines at (0, 0, 1), the second runs along the fourth triangle, and the third crosses
  // the x-aligned ones at (0.5, 0, 1).
  const float origins[][3] = {{0, 0, 0}, {0, -2, 0}, {0.5f, 0, 0}};
  const float dirs[][3] = {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(model->rayCollision(origins[i], dirs[i], false, 0.0f, 10.0f)) << i;
}

TEST(CollisionModel, AnEmptyModelAlwaysMisses) {
  const std::unique_ptr<CollisionModel3D> model = makeModel({});
  const float o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
  EXPECT_FALSE(model->rayCollision(o, d, false, 0.0f, 1e30f));
  EXPECT_FALSE(model->rayCollision(o, d));
}

TEST(CollisionModel, TrianglesAreCopiedWhenAdded) {
  float a[3] = {-1, -1, 1}, b[3] = {1, -1, 1}, c[3] = {0, 1, 1};
  std::unique_ptr<CollisionModel3D> model(coldet::newCollisionModel3D(true));
  model->addTriangle(a, b, c);
  // Moving the caller's corners to z = 5 before finalize() tells a copy from a kept pointer: the
  // copy is hit at t = 1, while a kept pointer would give a hit at t = 5 and fail both checks.
  a[2] = b[2] = c[2] = 5.0f;
  model->finalize();
  const float o[3] = {0, 0, 0}, d[3] = {0, 0, 1};
  EXPECT_TRUE(model->rayCollision(o, d, false, 0.0f, 2.0f));
  EXPECT_FALSE(model->rayCollision(o, d, false, 2.0f, 10.0f));
}

// Bad values throw std::invalid_argument and calls in the wrong state std::logic_error. The first
// derives from the second, so the logic_error checks would also accept an invalid_argument.
TEST(CollisionModel, MisuseThrows) {
  const float a[3] = {-1, -1, 1}, b[3] = {1, -1, 1}, c[3] = {0, 1, 1};
  const float o[3] = {0, 0, 0}, d[3] = {0, 0, 1}, zero[3] = {0, 0, 0};
  const float nanDir[3] = {std::numeric_limits<float>::quiet_NaN(), 0, 1};
  std::unique_ptr<CollisionModel3D> model(coldet::newCollisionModel3D(true));
  EXPECT_THROW(model->setTriangleNumber(-1), std::invalid_argument);
  EXPECT_THROW(model->addTriangle(a, nullptr, c), std::invalid_argument);
  // With one triangle in place, the next refusal is due to the missing finalize() and not to an
  // empty model.
  model->addTriangle(a, b, c);
  EXPECT_THROW(model->rayCollision(o, d), std::logic_error);
  model->finalize();
  EXPECT_THROW(model->finalize(), std::logic_error);
  EXPECT_THROW(model->addTriangle(a, b, c), std::logic_error);
  EXPECT_THROW(model->setTriangleNumber(1), std::logic_error);
  EXPECT_THROW(model->rayCollision(o, d, true, 0.0f, 2.0f), std::invalid_argument);
  EXPECT_THROW(model->rayCollision(o, zero, false, 0.0f, 2.0f), std::invalid_argument);
  EXPECT_THROW(model->rayCollision(o, nanDir, false, 0.0f, 2.0f), std::invalid_argument);
  EXPECT_THROW(model->rayCollision(nullptr, d, false, 0.0f, 2.0f), std::invalid_argument);
  // The model still answers after the refused calls.
  EXPECT_TRUE(model->rayCollision(o, d, false, 0.0f, 2.0f));
}

}  // namespace

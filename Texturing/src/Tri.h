// A mesh face projected into an image: three corners in pixel coordinates
// with barycentric coordinates, an inside test, the area and the bounding
// box. Cheap enough to be used per pixel; never changed after construction.
//
// A triangle whose area is below the single-precision epsilon is
// degenerate: its barycentric coordinates are not finite, so users test the
// area first and skip it.
#pragma once

#include <algorithm>
#include <cmath>

#include "Texturing/src/Rect.h"
#include "math/vector.h"

class Tri {
 public:
  Tri(math::Vec2f v1, math::Vec2f v2, math::Vec2f v3)
      : a(v1),
        b(v2),
        c(v3),
        // Twice the signed area; it divides every barycentric coordinate, so
        // its operand order is fixed.
        detT((a[0] - c[0]) * (b[1] - c[1]) - (b[0] - c[0]) * (a[1] - c[1])),
        aabb(std::min({a[0], b[0], c[0]}), std::min({a[1], b[1], c[1]}), std::max({a[0], b[0], c[0]}),
             std::max({a[1], b[1], c[1]})) {}

  // (alpha, beta, gamma) with alpha·a + beta·b + gamma·c = (x, y).
  math::Vec3f get_barycentric_coords(float x, float y) const {
    const float alpha = alpha_at(x, y);
    const float beta = beta_at(x, y);
    return math::Vec3f(alpha, beta, 1.0f - alpha - beta);
  }

  // Whether (x, y) lies in the closed triangle (edges and corners included).
  bool inside(float x, float y) const {
    const float alpha = alpha_at(x, y);
    if (alpha < 0.0f || alpha > 1.0f) return false;
    const float beta = beta_at(x, y);
    if (beta < 0.0f || beta > 1.0f) return false;
    return !(alpha + beta > 1.0f);
  }

  float get_area() const {
    const math::Vec2f u = b - a, v = c - a;
    return 0.5f * std::abs(u[0] * v[1] - u[1] * v[0]);
  }

  const Rect<float>& get_aabb() const { return aabb; }

 private:
  float alpha_at(float x, float y) const {
    const float dx = x - c[0], dy = y - c[1];
    return ((b[1] - c[1]) * dx + (c[0] - b[0]) * dy) / detT;
  }
  float beta_at(float x, float y) const {
    const float dx = x - c[0], dy = y - c[1];
    return ((c[1] - a[1]) * dx + (a[0] - c[0]) * dy) / detT;
  }

  math::Vec2f a;
  math::Vec2f b;
  math::Vec2f c;
  float detT;
  Rect<float> aabb;
};

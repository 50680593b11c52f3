// Projected triangles: barycentric coordinates reproduce the point, the
// inside test agrees with them, and degenerate triangles are recognisable.
#include <gtest/gtest.h>

#include <cfloat>
#include <random>

#include "Texturing/src/Rect.h"
#include "Texturing/src/Tri.h"

namespace {

using math::Vec2f;
using math::Vec3f;

TEST(Tri, RightTriangleInBothOrientations) {
  for (bool swapped : {false, true}) {
    // Swapping the last two corners reverses the winding, which flips the sign of a cross product.
    // Area, weights and the inside test must not depend on it. At (1, 1) those two corners have
    // equal weights, so the same expected values serve both orders.
    const Tri tri = swapped ? Tri(Vec2f(0, 0), Vec2f(0, 4), Vec2f(4, 0)) : Tri(Vec2f(0, 0), Vec2f(4, 0), Vec2f(0, 4));
    EXPECT_FLOAT_EQ(tri.get_area(), 8.0f);
    const Rect<float>& box = tri.get_aabb();
    EXPECT_EQ(box.min_x, 0.0f);
    EXPECT_EQ(box.min_y, 0.0f);
    EXPECT_EQ(box.max_x, 4.0f);
    EXPECT_EQ(box.max_y, 4.0f);
    EXPECT_EQ(box.size(), 16.0f);

    // (1, 1) = 0.5·(0, 0) + 0.25·(4, 0) + 0.25·(0, 4).
    const Vec3f bary = tri.get_barycentric_coords(1, 1);
    EXPECT_FLOAT_EQ(bary[0], 0.5f) << swapped;
    EXPECT_FLOAT_EQ(bary[1], 0.25f) << swapped;
    EXPECT_FLOAT_EQ(bary[2], 0.25f) << swapped;
    EXPECT_TRUE(tri.inside(1, 1));
    EXPECT_FALSE(tri.inside(3, 3));
    // (3, 3) needs weights of 3/4 for both far corners, which leaves 1 - 0.75 - 0.75 = -0.5 for
    // the origin.
    EXPECT_FLOAT_EQ(tri.get_barycentric_coords(3, 3)[0], -0.5f);
    EXPECT_TRUE(tri.inside(2, 2)) << "on the long edge";
    EXPECT_FLOAT_EQ(tri.get_barycentric_coords(2, 2)[0], 0.0f);
    EXPECT_TRUE(tri.inside(4, 0)) << "a corner";
    EXPECT_FALSE(tri.inside(-1, 1)) << "outside the box";
  }
}

TEST(Tri, CoordinatesReproduceRandomPoints) {
  // The fixed seed makes a failing index reproducible.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  for (int i = 0; i < 200; ++i) {
    const Vec2f a(u(rng), u(rng)), b(u(rng), u(rng)), c(u(rng), u(rng));
    const Tri tri(a, b, c);
    // The weights come from a division by the area, so slivers would magnify rounding beyond the
    // tolerance below.
    if (tri.get_area() < 1.0f) continue;
    const float x = u(rng), y = u(rng);
    const Vec3f w = tri.get_barycentric_coords(x, y);
    const Vec2f p = a * w[0] + b * w[1] + c * w[2];
    EXPECT_NEAR(p[0], x, 1e-3f) << i;
    EXPECT_NEAR(p[1], y, 1e-3f) << i;
    const bool inside = w[0] >= 0 && w[1] >= 0 && w[2] >= 0;
    // Away from the edges the inside test agrees with the signs.
    if (std::min({w[0], w[1], w[2]}) > 1e-4f || std::min({w[0], w[1], w[2]}) < -1e-4f) {
      EXPECT_EQ(tri.inside(x, y), inside) << i;
    }
  }
}

TEST(Tri, CollinearCornersAreDegenerate) {
  const Tri tri(Vec2f(0, 0), Vec2f(1, 1), Vec2f(2, 2));
  EXPECT_LT(tri.get_area(), FLT_EPSILON);
  // With zero area the division gives infinity or NaN, so callers have to check the area before
  // they use the weights.
  EXPECT_FALSE(std::isfinite(tri.get_barycentric_coords(0.5f, 0.7f)[0]));
}

TEST(Rect, Sizes) {
  // The arguments are minimum x and y, then maximum x and y. Sizes are plain differences, 7 - 2 =
  // 5 and 5 - 3 = 2, without counting the end pixel.
  const Rect<int> r(2, 3, 7, 5);
  EXPECT_EQ(r.width(), 5);
  EXPECT_EQ(r.height(), 2);
  EXPECT_EQ(r.size(), 10);
}

}  // namespace

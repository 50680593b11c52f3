/*
 * Checks the point clouds that TrackingReference builds from a keyframe's depth, one pyramid level
 * at a time. Helpers make a keyframe with a known inverse depth and variance per pixel; a test
 * binds it with importFrame, builds a level with makePointCloud and compares the filled arrays
 * with the keyframe's own images. importFrame must come first, since it sets the keyframe and
 * forgets the built levels. In each test the keyframe is declared before the reference, so the
 * reference that points to it is destroyed first.
 */
#include "slam/tracking/TrackingReference.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "slam/depth/DepthMapPixelHypothesis.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FrameTestSupport.h"

namespace velan {
namespace {

using testing_support::cameraMatrix;
using testing_support::randomBytes;

// A keyframe whose smoothed inverse depth at pixel (x, y) is depthOf(x, y)
// with variance varOf(x, y); a non-positive variance leaves the pixel empty.
template <class IdepthOf, class VarOf>
std::unique_ptr<Frame> keyframeWithDepth(int width, int height, IdepthOf idepthOf, VarOf varOf, int id = 1) {
  // The seed depends on id, so keyframes with different ids get different seeds.
  const std::vector<unsigned char> grey = randomBytes(static_cast<std::size_t>(width) * height, 5 + id);
  // The values for the two axes differ, so mixing up x and y shows in the back-projection test: a
  // 64 x 48 image gives 29 and 26 as the last two arguments.
  auto frame = std::make_unique<Frame>(id, width, height, cameraMatrix(400, 410, width / 2.0f - 3, height / 2.0f + 2),
                                       0.0, grey.data(), nullptr, 1);
  std::vector<DepthMapPixelHypothesis> depth(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float var = varOf(x, y);
      // Raw and smoothed values are set alike, so a test need not care which of the two is read.
      // Pixels that fail the check keep a default-constructed hypothesis.
      if (var > 0) depth[x + y * width] = DepthMapPixelHypothesis(idepthOf(x, y), idepthOf(x, y), var, var, 1);
    }
  }
  frame->setDepth(depth.data());
  return frame;
}

// At 64 x 48 the inverse depth runs from 0.2 at the first pixel to 0.2 + 0.63 + 0.94 = 1.77 at the
// last. It is positive everywhere, so no pixel is dropped, and it differs between direct
// neighbours, so an index off by one shows.
std::unique_ptr<Frame> fullDepthKeyframe(int width, int height, int id = 1) {
  return keyframeWithDepth(
      width, height, [](int x, int y) { return 0.2f + 0.01f * x + 0.02f * y; }, [](int, int) { return 0.01f; }, id);
}

TEST(TrackingReferenceTest, PointsBackProjectEveryInteriorPixelColumnByColumn) {
  auto keyframe = fullDepthKeyframe(64, 48);
  TrackingReference reference;
  reference.importFrame(keyframe.get());
  EXPECT_EQ(reference.keyframe, keyframe.get());
  EXPECT_EQ(reference.keyframeId, 1);
  for (int level = 0; level < PYRAMID_LEVELS; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    reference.makePointCloud(level);
    const int w = keyframe->width(level), h = keyframe->height(level);
    // Only the one-pixel border is left out: 62 * 46 = 2852 points at level 0. A wrong count ends
    // the test here, because the loops below index the arrays up to this number.
    ASSERT_EQ(reference.pointCount[level], (w - 2) * (h - 2));
    const float* idepth = keyframe->idepth(level);
    const float* var = keyframe->idepthVar(level);
    const float* image = keyframe->image(level);
    const Eigen::Vector4f* gradients = keyframe->gradients(level);
    int k = 0;
    for (int x = 1; x < w - 1; ++x) {
      // x is the outer loop, so k follows the columns: at level 0 the first points are pixel index
      // 65 for (1, 1), then 129 for (1, 2).
      for (int y = 1; y < h - 1; ++y, ++k) {
        const int i = x + y * w;
        ASSERT_EQ(reference.pointPixelIndex[level][k], i) << "point " << k;
        // The point projects back onto its pixel at its depth.
        const Eigen::Vector3f p = reference.pointPositions[level][k];
        EXPECT_NEAR(p.z(), 1.0f / idepth[i], 1e-5f);
        // Dividing by z puts the point on the plane at depth 1, and K then takes it to pixel
        // coordinates.
        const Eigen::Vector3f pixel = keyframe->K(level) * (p / p.z());
        EXPECT_NEAR(pixel.x(), x, 1e-3f);
        EXPECT_NEAR(pixel.y(), y, 1e-3f);
        // Gradient, colour and variance are compared exactly, as they must arrive unchanged from
        // the keyframe.
        EXPECT_EQ(reference.pointGradients[level][k], gradients[i].head<2>());
        EXPECT_EQ(reference.pointColourAndVariance[level][k], Eigen::Vector2f(image[i], var[i]));
      }
    }
  }
}

TEST(TrackingReferenceTest, SelectsPixelsWithPositiveVarianceAndNonZeroInverseDepth) {
  // Column 5 has no variance, column 6 a zero inverse depth, column 7 a
  // negative inverse depth (kept, with a negative depth).
  auto keyframe = keyframeWithDepth(
      32, 32, [](int x, int) { return x == 6 ? 0.0f : x == 7 ? -0.04f : 0.5f; },
      [](int x, int) { return x == 5 ? -1.0f : 0.02f; });
  TrackingReference reference;
  reference.importFrame(keyframe.get());
  reference.makePointCloud(0);
  // Of the 30 interior columns, 5 and 6 drop out: 28 * 30 = 840 points.
  EXPECT_EQ(reference.pointCount[0], (30 - 2) * 30);
  bool sawNegative = false;
  for (int k = 0; k < reference.pointCount[0]; ++k) {
    // The pixel index is x + y * 32, so the remainder is the column.
    const int x = reference.pointPixelIndex[0][k] % 32;
    EXPECT_NE(x, 5);
    EXPECT_NE(x, 6);
    if (x == 7) {
      // 1 / -0.04 = -25.
      EXPECT_NEAR(reference.pointPositions[0][k].z(), -25.0f, 1e-3f);
      sawNegative = true;
    }
  }
  // Without this the test could pass with the depth of column 7 never checked.
  EXPECT_TRUE(sawNegative);
}

// A level needs at least 3 x 3 pixels to have one inside the border. Level 4 is a sixteenth of
// each side, so 32 x 64 shrinks to 2 x 4 and leaves 2 - 2 = 0 interior columns.
TEST(TrackingReferenceTest, EmptyOrTinyLevelsGiveNoPoints) {
  struct Case {
    const char* name;
    int width, height;
    bool withDepth;
    int level;
  };
  const Case cases[] = {
      {"no depth", 64, 48, false, 0},
      {"no depth, coarse level", 64, 48, false, 4},
      {"level narrower than 3", 32, 64, true, 4},  // 2 x 4 pixels
      {"level lower than 3", 64, 32, true, 4},     // 4 x 2 pixels
  };
  for (const Case& c : cases) {
    // Variance 0 fails the helper's check, so setDepth still runs, but with only empty hypotheses.
    auto keyframe = keyframeWithDepth(
        c.width, c.height, [](int, int) { return 1.0f; }, [&](int, int) { return c.withDepth ? 0.1f : 0.0f; });
    TrackingReference reference;
    reference.importFrame(keyframe.get());
    reference.makePointCloud(c.level);
    EXPECT_EQ(reference.pointCount[c.level], 0) << c.name;
    reference.makePointCloud(c.level);  // count 0 means not built: asked again, still nothing
    EXPECT_EQ(reference.pointCount[c.level], 0) << c.name;
  }
}

// Unlike the "no depth" cases above, setDepth is never called on this frame.
TEST(TrackingReferenceTest, KeyframeWithoutAnyDepthYieldsNoCloud) {
  const std::vector<unsigned char> grey(32 * 32, 9);
  Frame keyframe(1, 32, 32, cameraMatrix(40, 40, 16, 16), 0.0, grey.data(), nullptr, 1);
  TrackingReference reference;
  reference.importFrame(&keyframe);
  for (int level = 0; level < PYRAMID_LEVELS; ++level) {
    reference.makePointCloud(level);
    EXPECT_EQ(reference.pointCount[level], 0) << "level " << level;
  }
}

TEST(TrackingReferenceTest, ArraysAreKeptForKeyframesOfTheSameSizeOnly) {
  auto first = fullDepthKeyframe(64, 48, 1);
  auto sameSize = fullDepthKeyframe(64, 48, 2);
  auto otherSize = fullDepthKeyframe(32, 32, 3);
  TrackingReference reference;
  reference.importFrame(first.get());
  reference.makePointCloud(2);
  const Eigen::Vector3f* arrays = reference.pointPositions[2];
  ASSERT_NE(arrays, nullptr);
  EXPECT_EQ(reference.allocatedPixelCount, 64 * 48);

  reference.importFrame(sameSize.get());
  EXPECT_EQ(reference.pointCount[2], 0) << "built levels are forgotten";
  // Compared before the next makePointCloud, because freeing and allocating again could return the
  // same address.
  EXPECT_EQ(reference.pointPositions[2], arrays) << "same size: arrays kept";
  reference.makePointCloud(2);
  // Level 2 of 64 x 48 is 16 x 12, less the border.
  EXPECT_EQ(reference.pointCount[2], 14 * 10);
  EXPECT_EQ(reference.keyframeId, 2);

  reference.importFrame(otherSize.get());
  EXPECT_EQ(reference.pointPositions[2], nullptr) << "other size: arrays freed";
  // The count already holds the new size while the arrays are still null: it tells which size they
  // are for, not that they exist.
  EXPECT_EQ(reference.allocatedPixelCount, 32 * 32);
  reference.makePointCloud(2);
  EXPECT_EQ(reference.pointCount[2], 6 * 6);
}

TEST(TrackingReferenceTest, BoundKeyframeCannotBeMinimised) {
  auto keyframe = fullDepthKeyframe(64, 48);
  TrackingReference reference;
  reference.importFrame(keyframe.get());
  EXPECT_FALSE(keyframe->minimizeInMemory());
  // Importing the same keyframe again must neither drop the hold on it nor add a second one: the
  // single invalidate below has to be enough to release it.
  reference.importFrame(keyframe.get());  // re-importing the same keyframe
  EXPECT_FALSE(keyframe->minimizeInMemory());
  reference.invalidate();
  EXPECT_EQ(reference.keyframe, nullptr);
  EXPECT_TRUE(keyframe->minimizeInMemory());
}

}  // namespace
}  // namespace velan

/*
 * Holds the fast pyramid routines to their scalar counterparts on random images of several sizes,
 * for halving, gradients and maximum gradients. Each output buffer in these comparisons has one
 * extra entry preset to -7, which must still be there afterwards. A last test runs the maximum
 * gradients on clean and on dirty buffers and expects equal results.
 */
#include "slam/frames/PyramidBuild.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velan {
namespace {

// The same size and seed give the same image on every run, so a failing pixel can be reproduced.
// The cast makes the product a size_t.
std::vector<float> randomImage(int width, int height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  std::vector<float> image(static_cast<std::size_t>(width) * height);
  for (float& v : image) v = value(rng);
  return image;
}

// The 5x3 image has an interior of only 3x1 pixels, and 8x2 has no interior row at all. The name
// identifies the size in failure messages.
struct Size {
  const char* name;
  int width, height;
};

// Widths that take the vectorised path, widths that do not, and sizes whose
// interior is shorter than one group of four.
const Size kSizes[] = {
    {"640x480", 640, 480}, {"multiple of 8", 24, 10}, {"multiple of 4 only", 20, 12},
    {"odd", 37, 23},       {"three rows", 5, 3},      {"two rows", 8, 2},
};

TEST(PyramidBuildTest, VectorisedHalvingEqualsTheScalarPathBitForBit) {
  for (const Size& s : kSizes) {
    const std::vector<float> src = randomImage(s.width, s.height, 1);
    // Integer division drops an odd last column and row: 37x23 halves to 18x11.
    const int w = s.width / 2, h = s.height / 2;
    std::vector<float> fast(w * h + 1, -7.0f), scalar(w * h + 1, -7.0f);
    pyramid::halveImage(src.data(), s.width, fast.data(), w, h);
    pyramid::halveImageScalar(src.data(), s.width, scalar.data(), w, h);
    // A mismatch ends the whole test here, so later sizes are not run.
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(fast[i], scalar[i]) << s.name << ", pixel " << i;
    EXPECT_EQ(fast[w * h], -7.0f) << s.name << ": wrote past the level";
  }
}

TEST(PyramidBuildTest, VectorisedGradientsEqualTheScalarPathBitForBit) {
  for (const Size& s : kSizes) {
    const std::vector<float> image = randomImage(s.width, s.height, 2);
    const int n = s.width * s.height;
    std::vector<Eigen::Vector4f> fast(n + 1, Eigen::Vector4f::Constant(-7)), scalar(n + 1, Eigen::Vector4f::Constant(-7));
    pyramid::computeGradients(image.data(), s.width, s.height, fast.data());
    pyramid::computeGradientsScalar(image.data(), s.width, s.height, scalar.data());
    // Covers the border too. An entry that one path leaves unwritten keeps its -7, so both paths
    // must leave the same entries alone.
    for (int i = 0; i < n; ++i) ASSERT_EQ(fast[i], scalar[i]) << s.name << ", pixel " << i;
    EXPECT_EQ(fast[n], Eigen::Vector4f::Constant(-7)) << s.name << ": wrote past the level";
  }
}

TEST(PyramidBuildTest, VectorisedMaximumGradientsEqualTheScalarPathOnGradientEntriesBitForBit) {
  for (const Size& s : kSizes) {
    const std::vector<float> image = randomImage(s.width, s.height, 3);
    const int n = s.width * s.height;
    std::vector<Eigen::Vector4f> gradients(n);
    // The scalar maximum starts from gradient entries while the fast one starts from the image.
    // Filling them with the scalar routine keeps the reference independent of the vectorised
    // gradients.
    pyramid::computeGradientsScalar(image.data(), s.width, s.height, gradients.data());
    std::vector<float> scratchA(n), scratchB(n), fast(n + 1, -7.0f), scalar(n + 1, -7.0f);
    const float threshold = 60.0f;
    const int countFast =
        pyramid::computeMaxGradients(image.data(), s.width, s.height, scratchA.data(), fast.data(), threshold);
    const int countScalar = pyramid::computeMaxGradientsScalar(gradients.data(), s.width, s.height, scratchB.data(),
                                                               scalar.data(), threshold);
    // Does not stop on a mismatch, so the pixel comparison below still runs and can show where the
    // paths part.
    EXPECT_EQ(countFast, countScalar) << s.name;
    for (int i = 0; i < n; ++i) ASSERT_EQ(fast[i], scalar[i]) << s.name << ", pixel " << i;
    EXPECT_EQ(fast[n], -7.0f) << s.name << ": wrote past the level";
  }
}

// The dilation reads neighbours in the rows above and below, so values left
// in a reused buffer must never leak into the result.
TEST(PyramidBuildTest, MaximumGradientsDoNotDependOnStaleBufferContents) {
  const int w = 24, h = 10;
  const std::vector<float> image = randomImage(w, h, 4);
  std::vector<float> scratch(w * h, 0.0f), clean(w * h, 0.0f);
  pyramid::computeMaxGradients(image.data(), w, h, scratch.data(), clean.data(), 1.0f);
  // 1e9 is far above the image values, which stay below 255, so a stale neighbour would win any
  // maximum it entered.
  std::vector<float> dirtyScratch(w * h, 1e9f), dirty(w * h, 1e9f);
  pyramid::computeMaxGradients(image.data(), w, h, dirtyScratch.data(), dirty.data(), 1.0f);
  // Compares whole buffers, borders included: an entry the routine never wrote would be 0 in one
  // and 1e9 in the other.
  EXPECT_EQ(clean, dirty);
}

}  // namespace
}  // namespace velan

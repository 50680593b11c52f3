/*
 * Checks that a sum over depth values comes out with the same bits however the array is split, as
 * long as the sum reports itself exact. Arrays generated from fixed seeds are summed whole and in
 * parts, and both results are compared with the pixel-order sum. A second test takes an array
 * whose sum is not exact and expects the split to change the result.
 */
#include "slam/frames/KeptDepthSum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace velan {
namespace {

// Compares representations, so 0.0 and -0.0 count as different although == calls them equal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values log-uniform in [smallest, largest], a share of them without depth.
std::vector<float> inverseDepths(int count, float smallest, float largest, float noDepthShare, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> values(count);
  for (float& v : values) {
    // Interpolates between the logarithms so that each decade is equally likely: for 0.1 to 3.0 a
    // draw of 0.5 gives sqrt(0.3), about 0.55. The second draw happens only for values with depth.
    v = unit(random) < noDepthShare
            ? KeptDepthSum::kNoDepth
            : std::exp(std::log(smallest) + (std::log(largest) - std::log(smallest)) * unit(random));
  }
  return values;
}

// The parts of [0, count) cut at random places, added last part first.
KeptDepthSum inRandomParts(const std::vector<float>& values, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int> cuts = {0, static_cast<int>(values.size())};
  // Nine random cuts plus the two ends make ten parts. Equal cuts give an empty part, so adding
  // one is exercised too when it occurs.
  for (int k = 0; k < 9; ++k) cuts.push_back(static_cast<int>(random() % (values.size() + 1)));
  std::sort(cuts.begin(), cuts.end());
  KeptDepthSum total;
  // Stops at k == 1, since cuts[k - 1] is then the first cut; k is unsigned and must not go below
  // zero.
  for (size_t k = cuts.size() - 1; k > 0; --k) total.add(KeptDepthSum::of(values.data(), cuts[k - 1], cuts[k]));
  return total;
}

TEST(KeptDepthSumTest, PartsAddedInAnyOrderGiveThePixelOrderSumWhenExact) {
  struct Case {
    const char* name;
    std::vector<float> values;
    bool exact;
  };
  std::vector<float> withZeros = inverseDepths(5000, 0.1f, 3.0f, 0.2f, 3);
  withZeros[7] = 0.0f;
  withZeros[8] = -0.0f;
  withZeros[9] = -0.05f;
  std::vector<float> withDenormal = inverseDepths(5000, 0.1f, 3.0f, 0.2f, 4);
  // Below the smallest normal float, about 1.18e-38.
  withDenormal[100] = 1e-40f;
  std::vector<float> withInfinity = inverseDepths(5000, 0.1f, 3.0f, 0.2f, 5);
  withInfinity[100] = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"a scan's inverse depths, 640x480", inverseDepths(640 * 480, 0.2f, 2.0f, 0.05f, 1), true},
      {"far and near points", inverseDepths(20000, 1e-3f, 50.0f, 0.5f, 2), true},
      {"zeros, -0 and the negative limit", withZeros, true},
      {"only zeros", std::vector<float>(100, 0.0f), true},
      {"no depth at all", std::vector<float>(100, KeptDepthSum::kNoDepth), true},
      {"magnitudes from 1e-10 to 1e6", inverseDepths(20000, 1e-10f, 1e6f, 0.1f, 6), false},
      {"a denormal value", withDenormal, false},
      {"an infinite value", withInfinity, false},
  };
  for (const Case& c : cases) {
    const int count = static_cast<int>(c.values.size());
    const KeptDepthSum whole = KeptDepthSum::of(c.values.data(), 0, count);
    EXPECT_EQ(whole.isExact(), c.exact) << c.name;
    int kept = 0;
    for (float v : c.values) kept += v != KeptDepthSum::kNoDepth;
    EXPECT_EQ(whole.count, kept) << c.name;
    // Without exactness the sum may depend on the order, so only the flag and the count are
    // checked for these cases.
    if (!c.exact) continue;
    const double inOrder = KeptDepthSum::inPixelOrder(c.values.data(), count);
    EXPECT_TRUE(sameBits(whole.sum, inOrder)) << c.name << ": " << whole.sum << " against " << inOrder;
    for (unsigned seed = 1; seed <= 5; ++seed) {
      const KeptDepthSum parts = inRandomParts(c.values, seed);
      // The flag has to survive the merging as well, not just the sum.
      EXPECT_TRUE(parts.isExact()) << c.name;
      EXPECT_TRUE(sameBits(parts.sum, inOrder)) << c.name << ", cut " << seed;
    }
  }
}

// The check is needed: where it fails, another order does round otherwise.
TEST(KeptDepthSumTest, SpreadMagnitudesRoundDifferentlyInParts) {
  // Same arguments as the 1e-10 to 1e6 case above, hence the same values, for which isExact() is
  // expected to be false.
  const std::vector<float> values = inverseDepths(20000, 1e-10f, 1e6f, 0.1f, 6);
  const double inOrder = KeptDepthSum::inPixelOrder(values.data(), static_cast<int>(values.size()));
  bool differs = false;
  for (unsigned seed = 1; seed <= 5 && !differs; ++seed) differs = !sameBits(inRandomParts(values, seed).sum, inOrder);
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace velan

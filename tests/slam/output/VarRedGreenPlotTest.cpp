// The variance plot: green where the inverse depth is certain, red where it
// is not, the 5 x 5 mean of the positive variances around each pixel, and
// the grey image where no variance is near.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "slam/output/PlotUtils.h"

namespace {

constexpr int kWidth = 12, kHeight = 9;

TEST(VarRedGreenPlot, ColoursFollowTheWindowMeanOfThePositiveVariances) {
  std::vector<float> variance(kWidth * kHeight, -1.0f);
  std::vector<float> grey(kWidth * kHeight);
  for (int i = 0; i < kWidth * kHeight; ++i) grey[i] = static_cast<float>(i);
  // One certain pixel at (2, 2) and one uncertain pair at (9, 6) and (10, 6).
  const float certain = 0.0001f;  // deviation 0.01: nearly green
  variance[2 + 2 * kWidth] = certain;
  variance[9 + 6 * kWidth] = 0.01f;   // deviation 0.1: half way
  variance[10 + 6 * kWidth] = 0.07f;  // with it, a mean of 0.04: deviation 0.2, full red
  const cv::Mat plot = velan::getVarRedGreenPlot(variance.data(), grey.data(), kWidth, kHeight);
  ASSERT_EQ(plot.type(), CV_8UC3);
  ASSERT_EQ(plot.size(), cv::Size(kWidth, kHeight));

  auto colourOf = [](float meanVariance) {
    const float red = std::min(1.0f, std::sqrt(meanVariance) / velan::kVarRedGreenFullRed);
    return cv::Vec3b(0, static_cast<unsigned char>(255 * (1 - red)), static_cast<unsigned char>(255 * red));
  };
  struct Case {
    const char* name;
    int x, y;
    cv::Vec3b expected;
  } cases[] = {
      {"the certain pixel", 2, 2, colourOf(certain)},
      {"its window's corner", 0, 0, colourOf(certain)},
      {"its window's far corner", 4, 4, colourOf(certain)},
      {"just outside its window", 5, 2, cv::Vec3b(29, 29, 29)},
      {"the uncertain pixel alone", 7, 6, colourOf(0.01f)},
      {"both uncertain pixels", 9, 6, colourOf(0.04f)},
      {"both, clipped at the border", 11, 8, colourOf(0.04f)},
      {"no variance near", 5, 7, cv::Vec3b(89, 89, 89)},
  };
  for (const Case& c : cases) EXPECT_EQ(plot.at<cv::Vec3b>(c.y, c.x), c.expected) << c.name;
  EXPECT_EQ(colourOf(0.04f), cv::Vec3b(0, 0, 255)) << "a deviation of 0.2 is full red";
}

TEST(VarRedGreenPlot, WithoutAGreyImageUnknownPixelsAreBlack) {
  std::vector<float> variance(kWidth * kHeight, 0.0f);
  const cv::Mat plot = velan::getVarRedGreenPlot(variance.data(), nullptr, kWidth, kHeight);
  EXPECT_EQ(cv::countNonZero(plot.reshape(1)), 0);
}

}  // namespace

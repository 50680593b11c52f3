/*
 * Checks the median helpers against hand-worked values: float lists, depth maps as a whole or in a
 * square window, point lists and four-component colours. The window cases share one synthetic
 * ramp, and their expected medians come from a direct scan that ends in getMedian, which the first
 * test pins on literals. Depth counts as valid only above zero, and -1 reports that a map or
 * window holds none.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <sstream>

#include "vision/com/Medians.h"

namespace {

using ormo::com::getCentroid;
using ormo::com::getMedian;
using ormo::com::getMedianDepth;

// Captures what is printed to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  // Runs before buffer_ is destroyed, so std::cout is never left pointing at a dead buffer, even
  // when a test ends early.
  ~CoutCapture() { std::cout.rdbuf(previous_); }
  std::string text() const { return buffer_.str(); }

 private:
  // Declared before previous_ because members are built in declaration order and the initialiser
  // of previous_ already uses buffer_.rdbuf().
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

TEST(MediansTest, MedianOfFloatLists) {
  struct Case {
    const char* name;
    std::vector<float> values;
    double median;
  };
  const Case cases[] = {
      {"empty", {}, 0.0},
      {"single", {4.5f}, 4.5},
      {"odd count", {3, 1, 2}, 2.0},
      {"even count", {4, 1, 3, 2}, 2.5},
      {"negative values", {-1, -7, 5}, -1.0},
      {"repeated values", {2, 2, 9, 2}, 2.0},
  };
  for (const Case& c : cases) EXPECT_EQ(getMedian(c.values), c.median) << c.name;
}

TEST(MediansTest, MedianDepthOfWholeMapUsesPositiveValuesOnly) {
  struct Case {
    const char* name;
    cv::Mat map;
    double median;
  };
  // Zero is missing depth just like a negative value: the 2 x 3 map leaves 1, 3 and 5 with median
  // 3, and the last map leaves 2 and 4, which average to 3.
  const Case cases[] = {
      {"empty map", cv::Mat(), -1.0},
      {"no valid depth", (cv::Mat_<float>(2, 2) << 0, -1, -3, 0), -1.0},
      {"valid among invalid", (cv::Mat_<float>(2, 3) << 5, -1, 1, 0, 3, -2), 3.0},
      {"even count of valid", (cv::Mat_<float>(1, 4) << 2, 4, -1, 0), 3.0},
  };
  for (const Case& c : cases) EXPECT_EQ(getMedianDepth(c.map), c.median) << c.name;
}

// A 100 x 100 map whose valid depth at (x, y) is 1 + x + 100 y, with the
// rows 50 and below left without depth.
cv::Mat rampMap() {
  cv::Mat_<float> map(100, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) map(y, x) = y < 50 ? 1.f + x + 100.f * y : -1.f;
  // One pixel without depth at x = 7, y = 9, among rows that otherwise have it; the half-size 0
  // case reads it to show that a single pixel comes back unfiltered.
  map(9, 7) = -4.f;
  return map;
}

// Median of the valid ramp values in the clipped window, computed directly.
double windowMedian(const cv::Mat& map, int x0, int x1, int y0, int y1) {
  std::vector<float> valid;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (map.at<float>(y, x) > 0) valid.push_back(map.at<float>(y, x));
  return valid.empty() ? -1.0 : getMedian(valid);
}

TEST(MediansTest, MedianDepthInWindow) {
  const cv::Mat map = rampMap();
  struct Case {
    const char* name;
    int x, y, w;
    double expected;
  };
  // Half-size w covers 2w + 1 pixels per axis before clipping: at (0, 0) with w = 5 the range -5
  // to 5 shrinks to 0 to 5. At (99, 45) the rows reach 50, but row 50 has no depth, so 49 serves
  // as the limit.
  const Case cases[] = {
      {"corner window is clipped to 6x6", 0, 0, 5, windowMedian(map, 0, 5, 0, 5)},
      {"interior 11x11 window", 40, 20, 5, windowMedian(map, 35, 45, 15, 25)},
      {"far corner clipped", 99, 45, 5, windowMedian(map, 94, 99, 40, 49)},
      {"window straddling the invalid rows", 10, 50, 2, windowMedian(map, 8, 12, 48, 49)},
      {"window holding no depth", 30, 80, 5, -1.0},
      {"half-size 0 returns the raw value", 7, 9, 0, -4.0},
      {"half-size 0 outside the map", 100, 3, 0, -1.0},
      {"window entirely right of the map", 120, 3, 5, -1.0},
      {"negative half-size", 10, 10, -1, -1.0},
      {"far negative half-size", 0, 0, -3, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(getMedianDepth(map, c.x, c.y, c.w), c.expected) << c.name;
}

TEST(MediansTest, MedianDepthRejectsNegativePixelWithMessage) {
  const cv::Mat map = rampMap();
  CoutCapture capture;
  EXPECT_EQ(getMedianDepth(map, -1, 3, 5), 0.0);
  EXPECT_EQ(getMedianDepth(map, 3, -2, 5), 0.0);
  EXPECT_EQ(capture.text(),
            "can't find median if x<0 or y<0\ncan't find median if x<0 or y<0\n");
}

TEST(MediansTest, CentroidIsPerAxisMedian) {
  const std::vector<cv::Point3f> floats = {{0, 0, 0}, {1, 1, 1}, {10, 10, 10}};
  EXPECT_EQ(getCentroid(floats), cv::Point3f(1, 1, 1));
  // Each axis is sorted on its own: x gives (1 + 3) / 2 = 2, y gives (0 + 5) / 2 = 2.5 and z gives
  // (-1 + 2) / 2 = 0.5, so the result need not be a point of the list.
  const std::vector<cv::Point3d> doubles = {{0, 5, -1}, {1, -2, -3}, {10, 7, 2}, {3, 0, 8}};
  EXPECT_EQ(getCentroid(doubles), cv::Point3d(2, 2.5, 0.5));
  EXPECT_EQ(getCentroid(std::vector<cv::Point3f>{}), cv::Point3f(0, 0, 0));
}

// The reconstruction's four-float point: x, y, z and a fourth component.
struct FourFloats {
  float x, y, z, w;
};

TEST(MediansTest, ColourMedianPerChannelLeavesListInPlace) {
  std::vector<FourFloats> colours = {{9, 1, 4, 7}, {1, 5, 2, 7}, {3, 3, 3, 7}, {5, 0, 8, 7}};
  const FourFloats m = getMedian(colours);
  EXPECT_EQ(m.x, 4.f);
  EXPECT_EQ(m.y, 2.f);
  EXPECT_EQ(m.z, 3.5f);
  // The fourth component is not a median: it comes back as 0 although every input holds 7.
  EXPECT_EQ(m.w, 0.f);
  EXPECT_EQ(colours[0].x, 9.f) << "the list is not reordered";
  EXPECT_EQ(colours[3].z, 8.f);

  std::vector<FourFloats> odd = {{200, 10, 30, 1}, {100, 20, 10, 1}, {150, 0, 20, 1}};
  const FourFloats o = getMedian(odd);
  EXPECT_EQ(o.x, 150.f);
  EXPECT_EQ(o.y, 10.f);
  EXPECT_EQ(o.z, 20.f);
}

}  // namespace

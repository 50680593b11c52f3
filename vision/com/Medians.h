// Medians of value lists, of depth maps and of point lists.
#pragma once

#include <opencv2/core.hpp>
#include <algorithm>
#include <type_traits>
#include <vector>

namespace ormo {
namespace com {

// Median of a float list: the middle value of the sorted list for an odd
// count, the mean of the two middle values (in float) for an even count,
// 0 for an empty list.
double getMedian(std::vector<float> values);

// Median of the valid depths (> 0) of a single-channel depth map, or -1 when
// the map holds none.
double getMedianDepth(const cv::Mat& depthMap);

// Robust depth at pixel (x, y): the median of the valid depths in the square
// window of half-size w around it, clipped to the map; -1 when the window
// holds no valid depth. w = 0 returns the map's value at the pixel as it is
// (-1 for a pixel outside the map). A negative x or y prints a line and
// returns 0.
double getMedianDepth(const cv::Mat& depthMap, int x, int y, int w);

// Per-axis medians (not the mean) of a point list; (0, 0, 0) when empty.
cv::Point3_<float> getCentroid(const std::vector<cv::Point3_<float>>& points);
cv::Point3_<double> getCentroid(const std::vector<cv::Point3_<double>>& points);

namespace detail {
double medianOfSorted(std::vector<double>& values);
}

// Per-channel median of a colour list whose elements have float members x, y
// and z (the reconstruction's four-float point): each channel is copied as
// doubles and sorted; odd count: middle value, even count: mean of the two
// middle values. Any further member of the result is value-initialised (0).
// The list itself is not reordered. The list must not be empty.
template <typename ColourPoint,
          typename = std::enable_if_t<!std::is_arithmetic<ColourPoint>::value>>
ColourPoint getMedian(std::vector<ColourPoint>& colors) {
  std::vector<double> x, y, z;
  x.reserve(colors.size());
  y.reserve(colors.size());
  z.reserve(colors.size());
  for (const ColourPoint& c : colors) {
    x.push_back(c.x);
    y.push_back(c.y);
    z.push_back(c.z);
  }
  ColourPoint median{};
  median.x = static_cast<float>(detail::medianOfSorted(x));
  median.y = static_cast<float>(detail::medianOfSorted(y));
  median.z = static_cast<float>(detail::medianOfSorted(z));
  return median;
}

}  // namespace com
}  // namespace ormo

/*
 * Finds medians by sorting, and reduces the other cases to that: a depth map to the list of its
 * positive values, a window to a clipped part of the map, a point list to one list per axis. An
 * empty list gives 0, while a map without a positive depth gives -1, which no real depth can
 * equal.
 */
#include "vision/com/Medians.h"

#include "kestor/Console.h"

namespace ormo {
namespace com {

// The list is taken by value, so sorting leaves the caller's order alone. Example: {4, 1, 3, 2}
// sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double getMedian(std::vector<float> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2.f;
}

double getMedianDepth(const cv::Mat& depthMap) {
  if (depthMap.empty()) return -1.0;
  cv::Mat depth = depthMap;
  if (depth.type() != CV_32FC1) depthMap.convertTo(depth, CV_32F);
  std::vector<float> valid;
  for (int r = 0; r < depth.rows; ++r) {
    const float* row = depth.ptr<float>(r);
    // The comparison is also false for NaN, which keeps NaN out of the sort, where it would break
    // the ordering.
    for (int c = 0; c < depth.cols; ++c)
      if (row[c] > 0.f) valid.push_back(row[c]);
  }
  if (valid.empty()) return -1.0;
  return getMedian(std::move(valid));
}

namespace {
bool inside(const cv::Mat& m, int x, int y) {
  return x >= 0 && y >= 0 && x < m.cols && y < m.rows;
}
}  // namespace

double getMedianDepth(const cv::Mat& depthMap, int x, int y, int w) {
  if (w == 0) {
    // The plain look-up: the value as stored, valid or not.
    if (!inside(depthMap, x, y)) return -1.0;
    cv::Mat depth = depthMap;
    if (depth.type() != CV_32FC1) depthMap.convertTo(depth, CV_32F);
    return depth.at<float>(y, x);
  }
  if (x < 0 || y < 0) {
    zarn::printLine("can't find median if x<0 or y<0");
    return 0.0;
  }
  if (w + x < -1 || w + y < -1) return 0.0;
  // The end bounds are exclusive. With x = 1 and w = 3 in a map 10 columns wide, c0 is 0 and c1 is
  // 5, so columns 0 to 4 take part.
  const int r0 = std::max(y - w, 0), r1 = std::min(y + w + 1, depthMap.rows);
  const int c0 = std::max(x - w, 0), c1 = std::min(x + w + 1, depthMap.cols);
  // A window that misses the map (or a negative half-size) holds no depth.
  if (r0 >= r1 || c0 >= c1) return -1.0;
  // The window is a view into the map whose rows need not be adjacent in memory; the overload
  // copes because it fetches each row by pointer.
  return getMedianDepth(depthMap(cv::Range(r0, r1), cv::Range(c0, c1)));
}

namespace {
// Each axis is sorted alone, so the result need not be a point of the list: (0,0,0), (1,5,0),
// (2,1,0) gives (1,1,0). Double coordinates pass through float on the way.
template <typename Point>
Point perAxisMedian(const std::vector<Point>& points) {
  std::vector<float> x, y, z;
  x.reserve(points.size());
  y.reserve(points.size());
  z.reserve(points.size());
  for (const Point& p : points) {
    x.push_back(static_cast<float>(p.x));
    y.push_back(static_cast<float>(p.y));
    z.push_back(static_cast<float>(p.z));
  }
  using T = decltype(Point().x);
  return Point(static_cast<T>(getMedian(std::move(x))), static_cast<T>(getMedian(std::move(y))),
               static_cast<T>(getMedian(std::move(z))));
}
}  // namespace

cv::Point3_<float> getCentroid(const std::vector<cv::Point3_<float>>& points) {
  return perAxisMedian(points);
}

cv::Point3_<double> getCentroid(const std::vector<cv::Point3_<double>>& points) {
  return perAxisMedian(points);
}

namespace detail {
// The input need not be sorted: the function sorts it in place, so callers must hand in a list
// they can let be reordered.
double medianOfSorted(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}
}  // namespace detail

}  // namespace com
}  // namespace ormo

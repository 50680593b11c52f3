/*
 * Converts point lists between float and double through one template, and cuts a pair of 3D and 2D
 * lists down to selected entries. The conversions return a new list of the same length and order,
 * while the filter replaces both of its lists in place.
 */
#include "vision/com/PointListConversions.h"

#include <algorithm>

namespace ormo {
namespace com {

namespace {

template <typename To, typename From>
std::vector<To> convertAll(const std::vector<From>& points) {
  std::vector<To> out;
  out.reserve(points.size());
  for (const From& p : points) out.push_back(To(p));
  return out;
}

}  // namespace

std::vector<cv::Point_<float>> point2dToPoint2f(const std::vector<cv::Point_<double>>& points) {
  return convertAll<cv::Point_<float>>(points);
}

std::vector<cv::Point_<double>> point2fToPoint2d(const std::vector<cv::Point_<float>>& points) {
  return convertAll<cv::Point_<double>>(points);
}

std::vector<cv::Point3_<float>> point3dTopoint3f(const std::vector<cv::Point3_<double>>& points) {
  return convertAll<cv::Point3_<float>>(points);
}

std::vector<cv::Point3_<double>> point3fTopoint3d(const std::vector<cv::Point3_<float>>& points) {
  return convertAll<cv::Point3_<double>>(points);
}

void filterInliers(std::vector<int>& inliers, std::vector<cv::Point3_<float>>& points3d,
                   std::vector<cv::Point_<float>>& points2d) {
  // The shorter list sets the limit: with five 3D points and four 2D points, index 4 is skipped,
  // so each kept pair has both halves.
  const std::size_t n = std::min(points3d.size(), points2d.size());
  std::vector<cv::Point3_<float>> kept3d;
  std::vector<cv::Point_<float>> kept2d;
  kept3d.reserve(inliers.size());
  kept2d.reserve(inliers.size());
  for (int idx : inliers) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= n) continue;
    kept3d.push_back(points3d[idx]);
    kept2d.push_back(points2d[idx]);
  }
  // Swapping only after the loop keeps the original lists intact while they are read, so the
  // indices may come in any order.
  points3d.swap(kept3d);
  points2d.swap(kept2d);
}

}  // namespace com
}  // namespace ormo

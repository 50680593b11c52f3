// Precision conversions of point lists and the inlier filter of 2D-3D
// correspondence sets, as used around the perspective-n-point solver.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace ormo {
namespace com {

std::vector<cv::Point_<float>> point2dToPoint2f(const std::vector<cv::Point_<double>>& points);
std::vector<cv::Point_<double>> point2fToPoint2d(const std::vector<cv::Point_<float>>& points);
std::vector<cv::Point3_<float>> point3dTopoint3f(const std::vector<cv::Point3_<double>>& points);
std::vector<cv::Point3_<double>> point3fTopoint3d(const std::vector<cv::Point3_<float>>& points);

// Replaces both lists by their entries at the given indices, in index order
// (an index may repeat). An index that is not valid for both lists is skipped.
void filterInliers(std::vector<int>& inliers, std::vector<cv::Point3_<float>>& points3d,
                   std::vector<cv::Point_<float>>& points2d);

}  // namespace com
}  // namespace ormo

/*
 * Lifts pixels with a known depth into world space. The variants end in get3DPoint, which forms a
 * ray through the pixel, stretches it by the depth and applies the pose. Those that take K first
 * reduce it to four inverse values with getCamParameters, so the work per pixel needs no division.
 * Nothing is kept between calls.
 */
#include "vision/com/BackProjection.h"

#include <exception>

#include "vision/com/Medians.h"
#include "kestor/Console.h"

namespace ormo {
namespace com {

// K must hold doubles, because at<double> reinterprets the stored bytes without converting them,
// and fx and fy must not be zero. With fx = 500 and cx = 320, fxi is 0.002 and cxi is -0.64, so
// column 320 maps to 0 and column 820 to 1.
void getCamParameters(const cv::Mat& K, float& fxi, float& fyi, float& cxi, float& cyi) {
  const float fx = static_cast<float>(K.at<double>(0, 0));
  const float fy = static_cast<float>(K.at<double>(1, 1));
  const float cx = static_cast<float>(K.at<double>(0, 2));
  const float cy = static_cast<float>(K.at<double>(1, 2));
  fxi = 1.f / fx;
  fyi = 1.f / fy;
  cxi = static_cast<float>(-static_cast<double>(cx) / K.at<double>(0, 0));
  cyi = static_cast<float>(-static_cast<double>(cy) / K.at<double>(1, 1));
}

Eigen::Matrix<float, 3, 1> get3DPoint(float depth, Sophus::Sim3Group<float> pose, int x, int y,
                                      float fxi, float fyi, float cxi, float cyi) {
  // The ray has z = 1, so depth is measured along the camera's z axis and not along the slanted
  // line to the point.
  const Eigen::Matrix<float, 3, 1> ray(x * fxi + cxi, y * fyi + cyi, 1.f);
  return pose * (depth * ray);
}

Eigen::Matrix<float, 3, 1> get3DPts(float depth, Sophus::Sim3Group<float> pose, int x, int y,
                                    const cv::Mat& K) {
  float fxi, fyi, cxi, cyi;
  getCamParameters(K, fxi, fyi, cxi, cyi);
  return get3DPoint(depth, pose, x, y, fxi, fyi, cxi, cyi);
}

std::vector<Eigen::Matrix<float, 3, 1>> get3DPoints(const cv::Mat& depthMap,
                                                    Sophus::Sim3Group<float> pose, float fxi,
                                                    float fyi, float cxi, float cyi) {
  std::vector<Eigen::Matrix<float, 3, 1>> points;
  if (depthMap.empty()) return points;
  cv::Mat depth = depthMap;
  // Converting allocates a new buffer for depth, so the caller's map is not altered. Values are
  // converted without scaling, so integer depths keep their unit.
  if (depth.type() != CV_32FC1) depthMap.convertTo(depth, CV_32F);
  for (int y = 0; y < depth.rows; ++y) {
    const float* row = depth.ptr<float>(y);
    // The test below is also false for NaN, so undefined depths are dropped together with zero and
    // negative ones.
    for (int x = 0; x < depth.cols; ++x)
      if (row[x] > 0.f) points.push_back(get3DPoint(row[x], pose, x, y, fxi, fyi, cxi, cyi));
  }
  return points;
}

std::vector<Eigen::Matrix<float, 3, 1>> get3DPoints(const cv::Mat& depthMap,
                                                    Sophus::Sim3Group<float> pose, cv::Mat& K) {
  float fxi, fyi, cxi, cyi;
  getCamParameters(K, fxi, fyi, cxi, cyi);
  return get3DPoints(depthMap, pose, fxi, fyi, cxi, cyi);
}

std::vector<Eigen::Matrix<float, 3, 1>> get3DPoints(const std::vector<cv::Point_<double>>& points,
                                                    const cv::Mat& depthMap,
                                                    Sophus::Sim3Group<float> pose, float fxi,
                                                    float fyi, float cxi, float cyi) {
  std::vector<Eigen::Matrix<float, 3, 1>> result;
  if (depthMap.empty()) return result;
  cv::Mat depth = depthMap;
  if (depth.type() != CV_32FC1) depthMap.convertTo(depth, CV_32F);
  for (const cv::Point_<double>& p : points) {
    const int row = cvRound(p.y), col = cvRound(p.x);
    // This must come before the at<float> access, which does no bounds check in release builds.
    if (row < 0 || col < 0 || row >= depth.rows || col >= depth.cols) continue;
    const float d = depth.at<float>(row, col);
    if (d > 0.f)
      result.push_back(get3DPoint(d, pose, static_cast<int>(p.x), static_cast<int>(p.y), fxi,
                                  fyi, cxi, cyi));
  }
  return result;
}

void getOdometry3DOfKeyPoints(const std::vector<cv::Point_<double>>& points2d,
                              const cv::Mat& depthMap,
                              std::vector<cv::Point3_<double>>& odometryPoints,
                              std::vector<cv::Point3_<double>>& markerPoints,
                              Sophus::Sim3Group<float> pose, float fxi, float fyi, float cxi,
                              float cyi) {
  if (points2d.size() != markerPoints.size() || depthMap.empty()) {
    zarn::printLine("Wrong size!");
    return;
  }
  // markerPoints stays untouched until the loop ends, so index i keeps matching points2d[i]. If
  // points 0 and 2 of three succeed, two odometry points are appended and markerPoints ends as its
  // old entries 0 and 2.
  std::vector<cv::Point3_<double>> kept;
  for (size_t i = 0; i < points2d.size(); ++i) {
    try {
      const int x = static_cast<int>(points2d[i].x);
      const int y = static_cast<int>(points2d[i].y);
      const double m = getMedianDepth(depthMap, x, y, 5);
      // Written as a negation so that a NaN median is rejected too.
      if (!(m > 0.0)) continue;
      const Eigen::Matrix<float, 3, 1> p =
          get3DPoint(static_cast<float>(m), pose, x, y, fxi, fyi, cxi, cyi);
      odometryPoints.emplace_back(p.x(), p.y(), p.z());
      kept.push_back(markerPoints[i]);
    } catch (const std::exception&) {
      // A point whose look-up fails is simply left out of the pairing.
    }
  }
  markerPoints.swap(kept);
}

}  // namespace com
}  // namespace ormo

// Inverse camera parameters and back-projection of pixels with depth.
//
// Conventions: K is a 3x3 double [fx 0 cx; 0 fy cy; 0 0 1]; pixel x is the
// column and y the row; a depth > 0 is valid. Poses are camera-to-world
// similarities: world = pose * p, i.e. s*R*p + t, where the scale s is the
// norm of the pose's quaternion. A pixel (x, y) at depth d back-projects to
//   pose * (d * (x*fxi + cxi, y*fyi + cyi, 1)).
#pragma once

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>
#include <vector>

namespace ormo {
namespace com {

// fxi = 1/fx, fyi = 1/fy, cxi = -cx/fx, cyi = -cy/fy of the camera matrix K.
void getCamParameters(const cv::Mat& K, float& fxi, float& fyi, float& cxi, float& cyi);

// The world point of pixel (x, y) at the given depth.
Eigen::Matrix<float, 3, 1> get3DPoint(float depth, Sophus::Sim3Group<float> pose, int x, int y,
                                      float fxi, float fyi, float cxi, float cyi);

// get3DPoint with the inverse intrinsics taken from K.
Eigen::Matrix<float, 3, 1> get3DPts(float depth, Sophus::Sim3Group<float> pose, int x, int y,
                                    const cv::Mat& K);

// The world points of every pixel with depth > 0, row by row, columns in
// increasing order within a row.
std::vector<Eigen::Matrix<float, 3, 1>> get3DPoints(const cv::Mat& depthMap,
                                                    Sophus::Sim3Group<float> pose, float fxi,
                                                    float fyi, float cxi, float cyi);
std::vector<Eigen::Matrix<float, 3, 1>> get3DPoints(const cv::Mat& depthMap,
                                                    Sophus::Sim3Group<float> pose, cv::Mat& K);

// For each 2D point in order: the depth at the nearest pixel; when it is > 0,
// the back-projection of the truncated (x, y). Points off the map are skipped.
std::vector<Eigen::Matrix<float, 3, 1>> get3DPoints(const std::vector<cv::Point_<double>>& points,
                                                    const cv::Mat& depthMap,
                                                    Sophus::Sim3Group<float> pose, float fxi,
                                                    float fyi, float cxi, float cyi);

// Pairs 2D marker positions in a keyframe with odometry points: for each 2D
// point i, the median depth of the 11x11 window around its truncated position;
// when positive, the back-projected point is appended to odometryPoints and
// marker point i is kept. markerPoints is then replaced by the kept points, so
// with an empty odometryPoints on entry both lists correspond one to one.
// Mismatched list sizes or an empty depth map print "Wrong size!" and change
// nothing.
void getOdometry3DOfKeyPoints(const std::vector<cv::Point_<double>>& points2d,
                              const cv::Mat& depthMap,
                              std::vector<cv::Point3_<double>>& odometryPoints,
                              std::vector<cv::Point3_<double>>& markerPoints,
                              Sophus::Sim3Group<float> pose, float fxi, float fyi, float cxi,
                              float cyi);

}  // namespace com
}  // namespace ormo

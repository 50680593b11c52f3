// Triangulation of one point seen in two views.
//
// A view is a 3x4 projection matrix P = K [R | t]; an image point is given as
// a cv::Point3_<double> whose x and y are coordinates in the image that P maps
// into (its z is not used by the triangulation itself).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace ormo {
namespace com {

// Least-squares solution X (3x1) of the four linear equations
// u.x P(2,:)X = P(0,:)X, u.y P(2,:)X = P(1,:)X and the same for u1 and P1,
// solved by SVD. Degenerate views give whatever the SVD yields.
cv::Mat_<double> LinearLSTriangulation(const cv::Point3_<double>& u, const cv::Matx<double, 3, 4>& P,
                                       const cv::Point3_<double>& u1, const cv::Matx<double, 3, 4>& P1);

// Iteratively reweighted version: starting from the linear solution, the
// equations of each view are divided by that view's current depth estimate
// (row 2 of P times X) until both weights change by at most epsilon or the
// iteration limit is reached. Returns (X, 1) as a 4x1 vector; an iteration
// limit of 0 or less returns the linear solution.
cv::Mat_<double> IterativeLinearLSTriangulation(const cv::Point3_<double>& u, const cv::Matx<double, 3, 4>& P,
                                                const cv::Point3_<double>& u1, const cv::Matx<double, 3, 4>& P1,
                                                int iterations, float epsilon);

// Triangulates every pair (pts1[i], pts2[i]) with 10 iterations and epsilon
// 0.0001, appends the points to `out` and returns the mean reprojection
// distance in the second view (the image point taken as homogeneous x/z, y/z).
// Pairs beyond the shorter list are ignored; no pair gives 0.
double triangulatePoints(const std::vector<cv::Point3_<double>>& pts1, const cv::Matx<double, 3, 4>& P,
                         const std::vector<cv::Point3_<double>>& pts2, const cv::Matx<double, 3, 4>& P1,
                         std::vector<cv::Point3_<double>>& out);

// Angle in degrees acos(dot / (|p1 - c1| |p2 - c2|)) between two rays, where
// c1 and c2 are the fourth columns of the 3x4 matrices M1 and M2.
double angleBetweenTwoRays(double dot, cv::Point3_<double>& p1, cv::Mat& M1, cv::Point3_<double>& p2, cv::Mat& M2);
// The same with the ray origins c1, c2 given as 3x1 matrices.
double angleBetweenTwoRaysMat(double dot, const cv::Mat& c1, const cv::Point3_<double>& p1, const cv::Mat& c2,
                              const cv::Point3_<double>& p2);

}  // namespace com
}  // namespace ormo

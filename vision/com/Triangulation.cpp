/*
 * Recovers 3D points from pairs of image points by linear least squares and measures angles
 * between viewing rays. Each view contributes two rows to a 4x3 system, and one solver serves both
 * the plain and the reweighted method; the plain one is the case where both weights are 1. The
 * list version runs the reweighted method per pair and checks each result by projecting it into
 * the second view. All functions are stateless.
 */
#include "vision/com/Triangulation.h"

#include <algorithm>
#include <cmath>

namespace ormo {
namespace com {

namespace {

// The two equations that image point u in view P contributes, divided by w.
void addViewRows(const cv::Point3_<double>& u, const cv::Matx<double, 3, 4>& P, double w, int firstRow,
                 cv::Matx<double, 4, 3>& A, cv::Matx<double, 4, 1>& B) {
  // Moves u.x * (row 2 of P)X = (row 0 of P)X to one side: the first three columns go to A, the
  // fourth changes sign and goes to B. For P = [I | 0], u.x = 0.5 and w = 1 the first row is (-1,
  // 0, 0.5) with right side 0.
  const double coords[2] = {u.x, u.y};
  for (int k = 0; k < 2; ++k) {
    const int r = firstRow + k;
    for (int c = 0; c < 3; ++c) A(r, c) = (coords[k] * P(2, c) - P(k, c)) / w;
    B(r, 0) = -(coords[k] * P(2, 3) - P(k, 3)) / w;
  }
}

cv::Mat_<double> solveWeighted(const cv::Point3_<double>& u, const cv::Matx<double, 3, 4>& P, double w,
                               const cv::Point3_<double>& u1, const cv::Matx<double, 3, 4>& P1, double w1) {
  cv::Matx<double, 4, 3> A;
  cv::Matx<double, 4, 1> B;
  addViewRows(u, P, w, 0, A, B);
  addViewRows(u1, P1, w1, 2, A, B);
  cv::Mat_<double> X;
  // Four equations face three unknowns, so the system is not square and the default LU method
  // could not take it; SVD gives the least-squares answer.
  cv::solve(cv::Mat(A), cv::Mat(B), X, cv::DECOMP_SVD);
  return X;
}

double depthOf(const cv::Matx<double, 3, 4>& P, const cv::Mat_<double>& X4) {
  return P(2, 0) * X4(0) + P(2, 1) * X4(1) + P(2, 2) * X4(2) + P(2, 3) * X4(3);
}

cv::Mat_<double> homogeneous(const cv::Mat_<double>& X) {
  cv::Mat_<double> X4(4, 1);
  X4(0) = X(0);
  X4(1) = X(1);
  X4(2) = X(2);
  X4(3) = 1.0;
  return X4;
}

double norm3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

cv::Mat_<double> LinearLSTriangulation(const cv::Point3_<double>& u, const cv::Matx<double, 3, 4>& P,
                                       const cv::Point3_<double>& u1, const cv::Matx<double, 3, 4>& P1) {
  return solveWeighted(u, P, 1.0, u1, P1, 1.0);
}

cv::Mat_<double> IterativeLinearLSTriangulation(const cv::Point3_<double>& u, const cv::Matx<double, 3, 4>& P,
                                                const cv::Point3_<double>& u1, const cv::Matx<double, 3, 4>& P1,
                                                int iterations, float epsilon) {
  cv::Mat_<double> X = homogeneous(LinearLSTriangulation(u, P, u1, P1));
  // These weights match the linear solution just computed, so the first pass compares the depths
  // with 1. Depths of 2 and 4 differ from it by more than a small epsilon, so the rows are solved
  // again divided by 2 and 4.
  double w = 1.0, w1 = 1.0;
  for (int i = 0; i < iterations; ++i) {
    const double p = depthOf(P, X);
    const double p1 = depthOf(P1, X);
    // Both views must have settled; one changing depth is enough to continue.
    if (static_cast<float>(std::fabs(w - p)) <= epsilon && static_cast<float>(std::fabs(w1 - p1)) <= epsilon) break;
    w = p;
    w1 = p1;
    X = homogeneous(solveWeighted(u, P, w, u1, P1, w1));
  }
  return X;
}

double triangulatePoints(const std::vector<cv::Point3_<double>>& pts1, const cv::Matx<double, 3, 4>& P,
                         const std::vector<cv::Point3_<double>>& pts2, const cv::Matx<double, 3, 4>& P1,
                         std::vector<cv::Point3_<double>>& out) {
  const std::size_t n = std::min(pts1.size(), pts2.size());
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const cv::Mat_<double> X = IterativeLinearLSTriangulation(pts1[i], P, pts2[i], P1, 10, 0.0001f);
    out.emplace_back(X(0), X(1), X(2));
    // X(3) is 1, so this is the plain projection of the new point. The measured point is divided
    // by its z here, although the triangulation used x and y directly; with z = 1 the two agree.
    const cv::Matx<double, 3, 1> x = P1 * cv::Matx<double, 4, 1>(X(0), X(1), X(2), X(3));
    const cv::Point3_<double>& v = pts2[i];
    sum += std::hypot(x(0) / x(2) - v.x / v.z, x(1) / x(2) - v.y / v.z);
  }
  return sum / static_cast<double>(n);
}

double angleBetweenTwoRaysMat(double dot, const cv::Mat& c1, const cv::Point3_<double>& p1, const cv::Mat& c2,
                              const cv::Point3_<double>& p2) {
  // Conversion lets the origins come in as float or double, and the fresh matrices are continuous,
  // so three values can be read in a row from one pointer.
  cv::Mat d1, d2;
  c1.convertTo(d1, CV_64F);
  c2.convertTo(d2, CV_64F);
  const double* o1 = d1.ptr<double>();
  const double* o2 = d2.ptr<double>();
  const double l1 = norm3(p1.x - o1[0], p1.y - o1[1], p1.z - o1[2]);
  const double l2 = norm3(p2.x - o2[0], p2.y - o2[1], p2.z - o2[2]);
  // The caller's dot must belong to the same two rays, p1 - c1 and p2 - c2, unnormalised. With dot
  // = 1 and lengths 1 and 2 the result is acos(0.5), or 60 degrees.
  return std::acos(dot / (l1 * l2)) * 180.0 / CV_PI;
}

double angleBetweenTwoRays(double dot, cv::Point3_<double>& p1, cv::Mat& M1, cv::Point3_<double>& p2, cv::Mat& M2) {
  return angleBetweenTwoRaysMat(dot, M1.col(3).clone(), p1, M2.col(3).clone(), p2);
}

}  // namespace com
}  // namespace ormo

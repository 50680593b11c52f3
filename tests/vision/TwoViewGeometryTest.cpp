/*
 * Checks the two-view geometry helpers on synthetic scenes whose answer is known in advance. Most
 * tests build projection matrices from one set of intrinsics and chosen poses, project world
 * points to pixels, and expect the function under test to give back the points or the inlying
 * matches; others compare poses, lengths, motions and scales with hand-made values. Random input
 * comes from cv::RNG with fixed seeds, so a run can be repeated exactly. The tests share helper
 * functions but no mutable state, and console output is captured from before the call that prints.
 */
#include <gtest/gtest.h>

#include "support/ConsoleCapture.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "vision/com/FundamentalMatrix.h"
#include "vision/com/PoseMatrices.h"
#include "vision/com/RigidTransformation.h"
#include "vision/com/Triangulation.h"

namespace {

using namespace ormo::com;

using kestor_test::ConsoleCapture;

// The focal lengths differ (520 and 515), as do the principal point coordinates, so mixing up the
// x and y rows changes the projected pixels.
cv::Mat cameraMatrix() { return (cv::Mat_<double>(3, 3) << 520, 0, 320, 0, 515, 240, 0, 0, 1); }

// The three numbers form one axis-angle vector in radians, not three turns applied in sequence.
// The input is double, so the result is CV_64F, which the at<double> reads in the tests depend on.
cv::Mat rotation(double rx, double ry, double rz) {
  cv::Mat R;
  cv::Rodrigues(cv::Mat(cv::Vec3d(rx, ry, rz)), R);
  return R;
}

// Pixel of world point X in view P, as the homogeneous image point of the triangulation.
cv::Point3_<double> project(const cv::Matx<double, 3, 4>& P, const cv::Point3_<double>& X) {
  // The depth x(2) must not be zero. For P1 of the first test and X = (0, 0, 5), the product is
  // (-1, 0, 5), which gives the image point (-0.2, 0, 1).
  const cv::Matx<double, 3, 1> x = P * cv::Matx<double, 4, 1>(X.x, X.y, X.z, 1.0);
  return {x(0) / x(2), x(1) / x(2), 1.0};
}

// The second camera sits one unit along x, so a point at depth 5 straight ahead of the first
// appears at -1/5 = -0.2 in the second. That is where the expected z comes from.
TEST(TwoViewGeometryTest, BaselineAlongXRecoversThePointExactly) {
  const cv::Matx<double, 3, 4> P(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
  const cv::Matx<double, 3, 4> P1(1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0);
  const cv::Point3_<double> u(0, 0, 1), u1(-0.2, 0, 1);
  const cv::Mat_<double> linear = LinearLSTriangulation(u, P, u1, P1);
  ASSERT_EQ(linear.rows, 3);
  EXPECT_NEAR(linear(0), 0.0, 1e-12);
  EXPECT_NEAR(linear(1), 0.0, 1e-12);
  EXPECT_NEAR(linear(2), 5.0, 1e-12);
  // A limit of zero iterations must still return a usable point. The iterative result has four
  // rows with the last exactly 1, while the linear one has three, so callers can't treat the two
  // shapes alike.
  for (int iterations : {0, 1, 10}) {
    const cv::Mat_<double> X = IterativeLinearLSTriangulation(u, P, u1, P1, iterations, 0.0001f);
    ASSERT_EQ(X.rows, 4) << iterations;
    EXPECT_NEAR(X(2), 5.0, 1e-12) << iterations;
    EXPECT_EQ(X(3), 1.0) << iterations;
  }
}

// Without noise all equations agree on one point, so weighting them differently can't move the
// solution and both solvers must hit X. Neither camera is at the origin, which also exercises the
// rotation and translation of the first view.
TEST(TwoViewGeometryTest, PixelViewsRecoverKnownPointsLinearAndIterative) {
  const cv::Mat K = cameraMatrix();
  const cv::Mat R0 = rotation(0.02, -0.05, 0.01), t0 = (cv::Mat_<double>(3, 1) << 0.1, -0.2, 0.3);
  const cv::Mat R1 = rotation(-0.1, 0.25, 0.05), t1 = (cv::Mat_<double>(3, 1) << -0.6, 0.05, 0.4);
  cv::Mat P0m = buildProjectionMatrix(R0, t0, K), P1m = buildProjectionMatrix(R1, t1, K);
  const cv::Matx<double, 3, 4> P0 = convertMatToMatx(P0m), P1 = convertMatToMatx(P1m);
  const cv::Point3_<double> points[] = {{0, 0, 4}, {0.7, -0.4, 3}, {-1.2, 0.9, 6.5}, {0.05, 0.3, 1.5}};
  for (const cv::Point3_<double>& X : points) {
    const cv::Point3_<double> u = project(P0, X), u1 = project(P1, X);
    const cv::Mat_<double> linear = LinearLSTriangulation(u, P0, u1, P1);
    const cv::Mat_<double> iterative = IterativeLinearLSTriangulation(u, P0, u1, P1, 10, 0.0001f);
    EXPECT_NEAR(cv::norm(cv::Point3_<double>(linear(0), linear(1), linear(2)) - X), 0.0, 1e-8) << X;
    EXPECT_NEAR(cv::norm(cv::Point3_<double>(iterative(0), iterative(1), iterative(2)) - X), 0.0, 1e-8) << X;
  }
  std::vector<cv::Point3_<double>> pts0, pts1, out;
  for (const cv::Point3_<double>& X : points) {
    pts0.push_back(project(P0, X));
    pts1.push_back(project(P1, X));
  }
  // With exact observations the returned value must vanish. The looser 1e-6 applies to this value,
  // while the point itself is held to 1e-8.
  EXPECT_NEAR(triangulatePoints(pts0, P0, pts1, P1, out), 0.0, 1e-6);
  ASSERT_EQ(out.size(), 4u);
  // Checking an element in the middle ties output order to input order: out[2] belongs to the
  // third pair.
  EXPECT_NEAR(cv::norm(out[2] - points[2]), 0.0, 1e-8);
  std::vector<cv::Point3_<double>> none;
  // A NaN, as from averaging over no points, would fail this comparison too.
  EXPECT_EQ(triangulatePoints({}, P0, {}, P1, none), 0.0);
}

// Distance in pixels between the reprojected solution and the observation. Only the first three
// entries of X are read, which is valid for the three-row linear result and for the four-row one
// because its last entry is 1.
double reprojectionError(const cv::Matx<double, 3, 4>& P, const cv::Mat_<double>& X, const cv::Point3_<double>& u) {
  const cv::Point3_<double> x = project(P, {X(0), X(1), X(2)});
  return std::hypot(x.x - u.x, x.y - u.y);
}

TEST(TwoViewGeometryTest, IterativeWeightsLowerNoisyReprojectionError) {
  // Dividing each view's equations by its depth turns the algebraic error into
  // the image error, so with pixel noise the reweighted solution reprojects
  // closer to the observations than the plain linear one.
  const cv::Mat K = cameraMatrix();
  cv::Mat P0m = buildProjectionMatrix(cv::Mat::eye(3, 3, CV_64F), cv::Mat::zeros(3, 1, CV_64F), K);
  cv::Mat P1m = buildProjectionMatrix(rotation(0, -0.3, 0), (cv::Mat_<double>(3, 1) << -1.5, 0, 0.4), K);
  const cv::Matx<double, 3, 4> P0 = convertMatToMatx(P0m), P1 = convertMatToMatx(P1m);
  cv::RNG rng(7);
  double linearError = 0, iterativeError = 0;
  // The errors are summed over 200 points because the inequality is expected of the total; a
  // single noisy point may go the other way.
  for (int i = 0; i < 200; ++i) {
    // The ranges keep points in front of both cameras. At the corner x = -2, z = 2 the second
    // view's depth is about -0.59 + 1.91 + 0.4 = 1.72.
    const cv::Point3_<double> X(rng.uniform(-2.0, 2.0), rng.uniform(-1.5, 1.5), rng.uniform(2.0, 12.0));
    cv::Point3_<double> u = project(P0, X), u1 = project(P1, X);
    u.x += rng.gaussian(1.0);
    u.y += rng.gaussian(1.0);
    u1.x += rng.gaussian(1.0);
    u1.y += rng.gaussian(1.0);
    // Both solvers get the same noisy pixels, and the error is measured against those pixels
    // rather than the noise-free projections.
    const cv::Mat_<double> a = LinearLSTriangulation(u, P0, u1, P1);
    const cv::Mat_<double> b = IterativeLinearLSTriangulation(u, P0, u1, P1, 10, 0.0001f);
    linearError += reprojectionError(P0, a, u) + reprojectionError(P1, a, u1);
    iterativeError += reprojectionError(P0, b, u) + reprojectionError(P1, b, u1);
  }
  EXPECT_LT(iterativeError, linearError);
}

TEST(TwoViewGeometryTest, ProjectionMatrixAndFixedMatrixConversion) {
  const cv::Mat K = cameraMatrix();
  const cv::Mat t = (cv::Mat_<double>(3, 1) << 1, 2, 3);
  const cv::Mat P = buildProjectionMatrix(cv::Mat::eye(3, 3, CV_64F), t, K);
  cv::Mat Rt = (cv::Mat_<double>(3, 4) << 1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3);
  // The tolerance is zero, so the builder must produce the same doubles as the plain product K *
  // [R|t].
  EXPECT_EQ(cv::norm(P, K * Rt, cv::NORM_INF), 0.0);

  // A 3x4 window of a larger matrix is read through its row step.
  cv::Mat big(5, 6, CV_64F);
  // Each element holds 6 * row + column. The window starts at (1, 1), so its first element is 7
  // and its last, at (3, 4), is 22; reading the data as if it were contiguous would give 7 + 11 =
  // 18 there.
  for (int i = 0; i < 30; ++i) big.at<double>(i / 6, i % 6) = i;
  cv::Mat window = big(cv::Rect(1, 1, 4, 3));
  const cv::Matx<double, 3, 4> m = convertMatToMatx(window);
  EXPECT_EQ(m(0, 0), 7.0);
  EXPECT_EQ(m(2, 3), 22.0);

  ConsoleCapture capture;
  cv::Mat wrong = cv::Mat::ones(3, 3, CV_64F);
  // A matrix of the wrong shape yields all zeros and a message naming the function, not an
  // exception.
  EXPECT_EQ(cv::norm(cv::Mat(convertMatToMatx(wrong))), 0.0);
  EXPECT_NE(capture.text().find("convertMatToMatx"), std::string::npos);
}

TEST(TwoViewGeometryTest, IdentityPoseAndLength) {
  // R starts with the wrong size and type and t starts empty, so the functions must allocate their
  // outputs themselves.
  cv::Mat R = cv::Mat::ones(2, 2, CV_8U), t;
  getZeroDegrees2DRotationMatrix(R);
  getZeroTranslationVector(t);
  EXPECT_EQ(R.type(), CV_64F);
  EXPECT_EQ(cv::norm(R, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
  // cv::Size is width then height: one column, three rows.
  EXPECT_EQ(t.size(), cv::Size(1, 3));
  EXPECT_EQ(cv::norm(t), 0.0);
  cv::Mat m = (cv::Mat_<double>(3, 1) << 1, 2, 3);
  // The difference is (3, 4, 0), so the length is 5.
  EXPECT_DOUBLE_EQ(getLength(m, {4, 6, 3}), 5.0);
}

TEST(TwoViewGeometryTest, OpenGLPoseIsColumnMajor) {
  const cv::Mat R = rotation(0.1, 0.2, -0.3), t = (cv::Mat_<double>(3, 1) << 4, 5, 6);
  // Element (r, c) is stored at 4 * c + r, so the translation fills 12 to 14. A row-major array
  // would hold the 4 at index 3, where this layout has 0.
  const std::shared_ptr<float[]> gl = getOpenGL_RTMat(R, t, cv::Mat());
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(gl[4 * c + r], R.at<double>(r, c), 1e-6);
  EXPECT_EQ(gl[3], 0.0f);
  EXPECT_EQ(gl[12], 4.0f);
  EXPECT_EQ(gl[14], 6.0f);
  EXPECT_EQ(gl[15], 1.0f);
}

// Two views of random points, the last `outliers` of them mismatched.
struct MatchedViews {
  // k1[i] and k2[i] come from the same world point, so a match pairs equal indices.
  std::vector<cv::KeyPoint> k1, k2;
  std::vector<cv::DMatch> matches;
};

// Needs outliers <= n, otherwise the shifting loop would start at a negative index.
MatchedViews makeViews(int n, int outliers) {
  const cv::Mat K = cameraMatrix();
  cv::Mat P0m = buildProjectionMatrix(cv::Mat::eye(3, 3, CV_64F), cv::Mat::zeros(3, 1, CV_64F), K);
  cv::Mat P1m = buildProjectionMatrix(rotation(0.05, -0.2, 0.02), (cv::Mat_<double>(3, 1) << -1, 0.1, 0.2), K);
  const cv::Matx<double, 3, 4> P0 = convertMatToMatx(P0m), P1 = convertMatToMatx(P1m);
  cv::RNG rng(11);
  MatchedViews v;
  for (int i = 0; i < n; ++i) {
    const cv::Point3_<double> X(rng.uniform(-2.0, 2.0), rng.uniform(-1.5, 1.5), rng.uniform(4.0, 9.0));
    const cv::Point3_<double> a = project(P0, X), b = project(P1, X);
    v.k1.emplace_back(static_cast<float>(a.x), static_cast<float>(a.y), 5.f);
    v.k2.emplace_back(static_cast<float>(b.x), static_cast<float>(b.y), 5.f);
  }
  // The last `outliers` keypoints of the second view are moved 40 pixels
  // across the (roughly horizontal) epipolar lines.
  for (int i = n - outliers; i < n; ++i) v.k2[i].pt.y += 40.f;
  for (int i = 0; i < n; ++i) v.matches.emplace_back(i, i, 1.f);
  return v;
}

TEST(TwoViewGeometryTest, FundamentalMatrixKeepsInliersInOrder) {
  // Matches 0 to 49 are good and 50 to 59 are shifted. The match list is both input and output: it
  // must shrink to the first fifty in their old order, which is why queryIdx can be compared with
  // i below.
  MatchedViews v = makeViews(60, 10);
  std::vector<cv::KeyPoint> good1, good2;
  const cv::Mat F = GetFundamentalMat(v.k1, v.k2, good1, good2, v.matches);
  ASSERT_FALSE(F.empty());
  EXPECT_EQ(v.matches.size(), 50u);
  ASSERT_EQ(good1.size(), v.matches.size());
  for (std::size_t i = 0; i < v.matches.size(); ++i) {
    EXPECT_EQ(v.matches[i].queryIdx, static_cast<int>(i));
    EXPECT_EQ(good1[i].pt, v.k1[v.matches[i].queryIdx].pt);
    EXPECT_EQ(good2[i].pt, v.k2[v.matches[i].trainIdx].pt);
  }
}

TEST(TwoViewGeometryTest, FundamentalMatrixLeavesTooFewMatchesUnchanged) {
  const cv::KeyPoint marker(1.f, 2.f, 3.f);
  for (int n : {0, 1, 7}) {
    MatchedViews v = makeViews(20, 0);
    v.matches.resize(n);
    const std::vector<cv::DMatch> before = v.matches;
    // The outputs start with one keypoint each, so both clearing them and appending to them would
    // show in the size checks.
    std::vector<cv::KeyPoint> good1{marker}, good2{marker};
    EXPECT_TRUE(GetFundamentalMat(v.k1, v.k2, good1, good2, v.matches).empty()) << n;
    EXPECT_EQ(v.matches.size(), before.size()) << n;
    EXPECT_EQ(good1.size(), 1u) << n;
    EXPECT_EQ(good2.size(), 1u) << n;
  }
}

TEST(TwoViewGeometryTest, RigidTransformationRecoversKnownMotion) {
  const cv::Mat R = rotation(0.3, -0.2, 0.5), t = (cv::Mat_<double>(3, 1) << 1, -2, 0.5);
  std::vector<cv::Point3_<double>> A, B;
  cv::RNG rng(3);
  for (int i = 0; i < 7; ++i) {
    const cv::Point3_<double> a(rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0));
    // The motion maps A to B as b = R a + t; swapping the point sets would recover the inverse.
    const cv::Mat b = R * cv::Mat(cv::Vec3d(a.x, a.y, a.z)) + t;
    A.push_back(a);
    B.emplace_back(b.at<double>(0), b.at<double>(1), b.at<double>(2));
  }
  cv::Mat outR, outT;
  getRigidTransformation(A, B, outR, outT, 1.0f);
  EXPECT_LT(cv::norm(outR, R, cv::NORM_INF), 1e-9);
  EXPECT_LT(cv::norm(outT, t, cv::NORM_INF), 1e-9);

  cv::Mat untouchedR, untouchedT;
  // Seven points against six: with unequal counts the outputs must stay unallocated.
  B.pop_back();
  getRigidTransformation(A, B, untouchedR, untouchedT, 1.0f);
  EXPECT_TRUE(untouchedR.empty());
  EXPECT_TRUE(untouchedT.empty());
}

TEST(TwoViewGeometryTest, ScaleBetweenPointSets) {
  // Distances from the median point are 1, 2, 1 and 2 here and 2.5, 5, 2.5 and 5 in the odometry
  // set. The result is marker over odometry, 0.4, and the shift by (3, 1, 2) has to cancel out.
  std::vector<cv::Point3_<double>> marker = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {-1, 0, 0}, {0, -2, 0}};
  std::vector<cv::Point3_<double>> odometry;
  for (const cv::Point3_<double>& m : marker) odometry.push_back(m * 2.5 + cv::Point3_<double>(3, 1, 2));
  // The marker point on the median carries no ratio; the other four have
  // odometry distances 2.5 times their marker distances.
  EXPECT_NEAR(getScale(odometry, {0, 0, 0}, marker, {0, 0, 0}), 1.0 / 2.5, 1e-12);

  ConsoleCapture capture;
  odometry.pop_back();
  // Unequal counts return 0, so a caller must check for it before using the scale as a divisor.
  EXPECT_EQ(getScale(odometry, {1, 2, 3}, marker, {4, 5, 6}), 0.0);
  EXPECT_EQ(capture.text(),
            "ERROR in VelTracker::getScale\npts_odometry.size(): 4\npts_marker.size(): 5\n"
            "t_odometry: [1, 2, 3]\nt_marker: [4, 5, 6]\n");
}

}  // namespace

/*
 * Checks the conversion of pixels with depth into 3D points, for single pixels, whole depth maps
 * and lists of image points. The inverse camera parameters turn a pixel and its depth into a
 * camera point, and a similarity pose then scales, rotates and shifts it into the world. The
 * single-pixel function is tested first against hand-computed and double-precision values, and the
 * map and list functions are then compared with it exactly. Pixels without depth yield no point,
 * so results can be shorter than the input.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <sstream>

#include "vision/com/BackProjection.h"

namespace {

using namespace ormo::com;
using Pose = Sophus::Sim3Group<float>;
using Vec3 = Eigen::Matrix<float, 3, 1>;

// Camera of the tests: 640 x 480, fx 500, fy 510, cx 320, cy 240.
cv::Mat cameraMatrix() {
  return (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 510, 240, 0, 0, 1);
}

// Inverse intrinsics: a pixel x becomes the ray slope x * fxi + cxi, with fxi = 1 / fx and cxi =
// -cx / fx. For fx 500 and cx 320 that is 0.002 and -0.64.
struct Lens {
  float fxi, fyi, cxi, cyi;
};

Lens lensOf(const cv::Mat& K) {
  Lens l;
  getCamParameters(K, l.fxi, l.fyi, l.cxi, l.cyi);
  return l;
}

// A similarity whose quaternion has norm `scale` (that norm is the scale).
Pose poseOf(double angle, const Eigen::Vector3d& axis, double scale, const Eigen::Vector3d& t) {
  // The axis is normalised first because a longer one would change the quaternion's norm, and with
  // it the scale.
  Eigen::Quaterniond q(Eigen::AngleAxisd(angle, axis.normalized()));
  q.coeffs() *= scale;
  return Pose(q.cast<float>(), t.cast<float>());
}

TEST(BackProjectionTest, CamParametersAreTheInverseIntrinsics) {
  const Lens l = lensOf(cameraMatrix());
  EXPECT_FLOAT_EQ(l.fxi, 1.f / 500.f);
  EXPECT_FLOAT_EQ(l.fyi, 1.f / 510.f);
  EXPECT_FLOAT_EQ(l.cxi, -320.f / 500.f);
  EXPECT_FLOAT_EQ(l.cyi, -240.f / 510.f);
}

TEST(BackProjectionTest, PrincipalPointGoesAlongTheOpticalAxis) {
  const Lens l = lensOf(cameraMatrix());
  // Pixel 320 gives 320 / 500 - 0.64 = 0, so only z remains. Depth is the z coordinate, not the
  // length of the ray.
  const Vec3 p = get3DPoint(2.f, Pose(), 320, 240, l.fxi, l.fyi, l.cxi, l.cyi);
  EXPECT_NEAR(p.x(), 0.f, 1e-6f);
  EXPECT_NEAR(p.y(), 0.f, 1e-6f);
  EXPECT_FLOAT_EQ(p.z(), 2.f);

  // A pose of scale 2 (a quaternion of norm 2) doubles the distance, then
  // adds the translation.
  const Pose scaled = poseOf(0.0, {0, 0, 1}, 2.0, {1, -2, 3});
  const Vec3 q = get3DPoint(2.f, scaled, 320, 240, l.fxi, l.fyi, l.cxi, l.cyi);
  EXPECT_NEAR(q.x(), 1.f, 1e-5f);
  EXPECT_NEAR(q.y(), -2.f, 1e-5f);
  // Scale first, then translation: 2 * 2 + 3 = 7.
  EXPECT_NEAR(q.z(), 7.f, 1e-5f);
}

// Back-projecting a pixel through a camera-to-world pose and projecting the
// world point back through the inverse pose gives the pixel and its depth.
TEST(BackProjectionTest, BackProjectionThroughPoseAndBack) {
  // The cases mix rotation, translation and scales below and above 1, and include the image
  // corners (639, 0) and (0, 479).
  struct Case {
    const char* name;
    Pose pose;
    int x, y;
    float depth;
  };
  const Case cases[] = {
      {"identity", Pose(), 100, 50, 1.5f},
      {"translation only", poseOf(0.0, {1, 0, 0}, 1.0, {0.5, -1, 2}), 600, 400, 3.f},
      {"rotation about y", poseOf(0.7, {0, 1, 0}, 1.0, {0, 0, 0}), 10, 470, 0.8f},
      {"rotation, translation, scale 2", poseOf(-1.2, {1, 2, 3}, 2.0, {4, 5, -6}), 321, 17, 2.5f},
      {"scale 0.25", poseOf(2.5, {0, 1, 1}, 0.25, {-1, 0, 1}), 639, 0, 10.f},
      {"scale 3.5 and far point", poseOf(0.3, {-1, 0, 2}, 3.5, {0, 0, 0}), 0, 479, 40.f},
  };
  const cv::Mat K = cameraMatrix();
  const Lens l = lensOf(K);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 world = get3DPoint(c.depth, c.pose, c.x, c.y, l.fxi, l.fyi, l.cxi, l.cyi);

    // Independent check in double precision: s R p + t with s the quaternion's norm.
    const Eigen::Quaterniond q = c.pose.quaternion().cast<double>();
    const double s = q.norm();
    // Written with the plain intrinsics and not with the Lens values, so an error in those would
    // show up here.
    const Eigen::Vector3d pCam(c.depth * (c.x - 320.0) / 500.0, c.depth * (c.y - 240.0) / 510.0,
                               c.depth);
    const Eigen::Vector3d expected =
        s * (q.normalized() * pCam) + c.pose.translation().cast<double>();
    // The allowance grows with the size of the result, as float rounding does; the added 1 keeps
    // it usable near the origin.
    EXPECT_LT((world.cast<double>() - expected).norm(), 1e-5 * (1.0 + expected.norm()));

    // The inverse undoes the scale as well, so z is the original depth again and the pixel follows
    // from the usual projection.
    const Vec3 back = c.pose.inverse() * world;
    EXPECT_NEAR(back.z(), c.depth, 1e-5f * c.depth);
    EXPECT_NEAR(500.f * back.x() / back.z() + 320.f, c.x, 2e-3f);
    EXPECT_NEAR(510.f * back.y() / back.z() + 240.f, c.y, 2e-3f);

    // The camera-matrix form is the same computation.
    cv::Mat Kcopy = K.clone();
    // Compared without tolerance: both forms must give the very same floats.
    EXPECT_EQ(get3DPts(c.depth, c.pose, c.x, c.y, Kcopy), world);
  }
}

TEST(BackProjectionTest, DepthMapPointsInRowMajorOrder) {
  // Filled with -1, which like zero counts as no depth, so three of the twelve pixels give a
  // point.
  cv::Mat_<float> map(3, 4, -1.f);
  map(0, 3) = 2.f;
  map(1, 0) = 0.f;  // zero is not a depth
  map(2, 1) = 1.f;
  map(2, 2) = 4.f;
  const Pose pose = poseOf(0.4, {0, 0, 1}, 1.5, {1, 1, 1});
  const Lens l{0.01f, 0.02f, -0.5f, -0.25f};
  const auto points = get3DPoints(map, pose, l.fxi, l.fyi, l.cxi, l.cyi);
  ASSERT_EQ(points.size(), 3u);
  // The map is indexed by row and column but the point function takes x and y, so map(0, 3) is
  // pixel (3, 0).
  EXPECT_EQ(points[0], get3DPoint(2.f, pose, 3, 0, l.fxi, l.fyi, l.cxi, l.cyi));
  EXPECT_EQ(points[1], get3DPoint(1.f, pose, 1, 2, l.fxi, l.fyi, l.cxi, l.cyi));
  EXPECT_EQ(points[2], get3DPoint(4.f, pose, 2, 2, l.fxi, l.fyi, l.cxi, l.cyi));

  cv::Mat_<float> single(2, 3, 0.f);
  // Last row and last column, which a loop ending one too early would miss.
  single(1, 2) = 5.f;
  const auto one = get3DPoints(single, Pose(), l.fxi, l.fyi, l.cxi, l.cyi);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], get3DPoint(5.f, Pose(), 2, 1, l.fxi, l.fyi, l.cxi, l.cyi));

  EXPECT_TRUE(get3DPoints(cv::Mat(), pose, l.fxi, l.fyi, l.cxi, l.cyi).empty());
}

TEST(BackProjectionTest, PointListReadsNearestPixelAndSkipsPointsOffTheMap) {
  cv::Mat_<float> map(4, 4, -1.f);
  map(2, 3) = 3.f;
  map(1, 1) = 2.f;
  // Hand-picked values, equal to a focal length of 100 and a centre at (2, 2).
  const Lens l{0.01f, 0.01f, -0.02f, -0.02f};
  const std::vector<cv::Point2d> points = {
      {2.6, 1.7},   // nearest pixel (3, 2) has depth; back-projected from (2, 1)
      {1.2, 0.9},   // nearest pixel (1, 1)
      {0.0, 0.0},   // no depth
      {-3.0, 1.0},  // off the map
      {1.0, 9.0},   // off the map
  };
  const auto result = get3DPoints(points, map, Pose(), l.fxi, l.fyi, l.cxi, l.cyi);
  // Skipped points leave no placeholder, so an index into the result does not match the index into
  // the input.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0], get3DPoint(3.f, Pose(), 2, 1, l.fxi, l.fyi, l.cxi, l.cyi));
  EXPECT_EQ(result[1], get3DPoint(2.f, Pose(), 1, 0, l.fxi, l.fyi, l.cxi, l.cyi));
}

TEST(BackProjectionTest, OdometryPointsPairWithMarkerPointsThatHaveDepth) {
  // Depth 2 on the left half of a 40 x 30 map, none on the right half.
  cv::Mat_<float> map(30, 40, -1.f);
  // Rect takes x, y, width and height: columns 0 to 19 in all 30 rows.
  map(cv::Rect(0, 0, 20, 30)) = 2.f;
  const Lens l = lensOf(cameraMatrix());
  const Pose pose = poseOf(0.2, {1, 0, 0}, 1.3, {0, 1, 0});

  const std::vector<cv::Point2d> points2d = {{5.7, 4.2}, {35.0, 15.0}, {12.9, 28.5}};
  std::vector<cv::Point3d> markerPoints = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  std::vector<cv::Point3d> odometryPoints;
  // The marker list is both input and output: the point at x = 35 has no depth, so its marker
  // point is removed and the two lists stay paired by index.
  getOdometry3DOfKeyPoints(points2d, map, odometryPoints, markerPoints, pose, l.fxi, l.fyi,
                           l.cxi, l.cyi);

  ASSERT_EQ(markerPoints.size(), 2u);
  EXPECT_EQ(markerPoints[0], cv::Point3d(1, 0, 0));
  EXPECT_EQ(markerPoints[1], cv::Point3d(3, 0, 0));
  ASSERT_EQ(odometryPoints.size(), 2u);
  // The ray starts from the truncated pixel: (5.7, 4.2) becomes (5, 4) and (12.9, 28.5) becomes
  // (12, 28).
  const Vec3 first = get3DPoint(2.f, pose, 5, 4, l.fxi, l.fyi, l.cxi, l.cyi);
  const Vec3 third = get3DPoint(2.f, pose, 12, 28, l.fxi, l.fyi, l.cxi, l.cyi);
  EXPECT_EQ(odometryPoints[0], cv::Point3d(first.x(), first.y(), first.z()));
  EXPECT_EQ(odometryPoints[1], cv::Point3d(third.x(), third.y(), third.z()));
}

// Covers two refusals, one marker point for two image points and a depth map without data. Each
// must print the message and change neither list.
TEST(BackProjectionTest, OdometryPointsRefuseMismatchedInputs) {
  const cv::Mat_<float> map(10, 10, 1.f);
  const std::vector<cv::Point2d> two = {{1, 1}, {2, 2}};
  struct Case {
    const char* name;
    cv::Mat map;
    size_t markerCount;
  };
  const Case cases[] = {{"fewer marker points", map, 1}, {"empty depth map", cv::Mat(), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::Point3d> markerPoints(c.markerCount, cv::Point3d(1, 2, 3));
    // An existing entry shows whether a refused call clears the output or adds to it.
    std::vector<cv::Point3d> odometryPoints = {{9, 9, 9}};
    std::ostringstream captured;
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    getOdometry3DOfKeyPoints(two, c.map, odometryPoints, markerPoints, Pose(), 1, 1, 0, 0);
    // The old buffer must be put back before captured is destroyed, or std::cout would keep
    // writing to a dead object.
    std::cout.rdbuf(previous);
    EXPECT_EQ(captured.str(), "Wrong size!\n");
    EXPECT_EQ(markerPoints.size(), c.markerCount);
    EXPECT_EQ(odometryPoints.size(), 1u);
  }
}

}  // namespace

/*
 * Verifies how marker pixels become points on the marker plane: the origin is the image centre,
 * the longer side spans one unit and z is 0. Keypoints may come from the marker image itself or
 * from a warped view of it. In the second case the homography is undone first, and the keypoints
 * are moved to marker pixels in place. Both routes must then give the same plane points.
 */
#include "vision/com/MarkerPoints.h"

#include <gtest/gtest.h>

#include <string>

using ormo::com::calculate3dPointsFrom2DMarker;
using ormo::com::getScalingFactor;
using ormo::com::initWorldPtsOfFrameInfo;

// The scale divides the half sizes but not the longer side: 640x480 at scale 2 gives 640, 320 / 2
// = 160 and 240 / 2 = 120.
TEST(MarkerPoints, ScalingFactorDividesOnlyTheHalves) {
  struct Case {
    std::string name;
    cv::Size size;
    float scale;
    float longer, halfWidth, halfHeight;
  };
  const Case cases[] = {
      {"landscape", {640, 480}, 1.0f, 640, 320, 240},
      {"portrait", {480, 640}, 1.0f, 640, 240, 320},
      {"odd width keeps the exact half", {641, 480}, 1.0f, 641, 320.5f, 240},
      {"scale 2", {640, 480}, 2.0f, 640, 160, 120},
  };
  for (const Case& c : cases) {
    // The outputs start at zero, a value that no case expects, so an output left unwritten would
    // show.
    float longer = 0, hw = 0, hh = 0;
    getScalingFactor(c.scale, cv::Mat(c.size, CV_8UC1), longer, hw, hh);
    EXPECT_EQ(longer, c.longer) << c.name;
    EXPECT_EQ(hw, c.halfWidth) << c.name;
    EXPECT_EQ(hh, c.halfHeight) << c.name;
  }
}

TEST(MarkerPoints, MarkerImageKeypointsLieOnTheCentredPlane) {
  struct Case {
    std::string name;
    cv::Size size;
    cv::Point2f keypoint;
    cv::Point3d expected;
  };
  // A coordinate is (pixel - half side) / longer side. For the top right corner of 640x480 that is
  // (640 - 320) / 640 = 0.5 and (0 - 240) / 640 = -0.375. In portrait the height is the divisor,
  // so x stays within 0.375 of the centre.
  const Case cases[] = {
      {"centre", {640, 480}, {320, 240}, {0, 0, 0}},
      {"top right corner", {640, 480}, {640, 0}, {0.5, -0.375, 0}},
      {"portrait top left", {480, 640}, {0, 0}, {-0.375, -0.5, 0}},
      {"portrait bottom right", {480, 640}, {480, 640}, {0.375, 0.5, 0}},
      {"odd width centre", {641, 480}, {320.5f, 240}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    cv::Mat image(c.size, CV_8UC1);
    std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(c.keypoint, 5.0f)};
    // An unrelated point placed beforehand shows that new points are appended and the list is not
    // cleared.
    std::vector<cv::Point3_<double>> world = {{7, 8, 9}};
    initWorldPtsOfFrameInfo(1.0f, image, world, keypoints);
    ASSERT_EQ(world.size(), 2u) << c.name;
    EXPECT_EQ(world[0], cv::Point3d(7, 8, 9)) << c.name << ": earlier points stay in front";
    EXPECT_NEAR(world[1].x, c.expected.x, 1e-7) << c.name;
    EXPECT_NEAR(world[1].y, c.expected.y, 1e-7) << c.name;
    EXPECT_EQ(world[1].z, 0.0) << c.name;
  }
}

TEST(MarkerPoints, IdentityHomographyKeepsKeypointsAndGivesPlanePoints) {
  cv::Mat view(480, 640, CV_8UC1);
  cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
  std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(320, 240, 3), cv::KeyPoint(640, 0, 3),
                                         cv::KeyPoint(10.25f, 470.5f, 3)};
  // The call below rewrites the keypoints, so the original positions are saved for the comparison.
  const std::vector<cv::KeyPoint> before = keypoints;
  std::vector<cv::Point3_<double>> fromView, fromImage;

  calculate3dPointsFrom2DMarker(1.0f, view, fromView, keypoints, identity);
  std::vector<cv::KeyPoint> copy = before;
  // The direct route on the same pixels serves as the reference, since an identity homography
  // should change nothing.
  initWorldPtsOfFrameInfo(1.0f, view, fromImage, copy);

  ASSERT_EQ(fromView.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(keypoints[i].pt, before[i].pt) << "keypoint " << i;
    EXPECT_NEAR(fromView[i].x, fromImage[i].x, 1e-7) << "keypoint " << i;
    EXPECT_NEAR(fromView[i].y, fromImage[i].y, 1e-7) << "keypoint " << i;
    EXPECT_EQ(fromView[i].z, 0.0) << "keypoint " << i << " lies on the marker plane";
  }
}

TEST(MarkerPoints, ScaledHomographyIsUndone) {
  // A view that halves the marker about its top left corner: view (x, y) is
  // marker (2x, 2y).
  cv::Mat view(480, 640, CV_8UC1);
  // The matrix maps marker pixels to view pixels, so the function has to apply its inverse: view
  // (160, 120) goes back to marker (320, 240), which is the centre and thus the plane origin.
  cv::Mat half = (cv::Mat_<double>(3, 3) << 0.5, 0, 0, 0, 0.5, 0, 0, 0, 1);
  std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(160, 120, 3), cv::KeyPoint(320, 0, 3)};
  std::vector<cv::Point3_<double>> world;
  calculate3dPointsFrom2DMarker(1.0f, view, world, keypoints, half);
  ASSERT_EQ(world.size(), 2u);
  // The keypoints themselves now hold marker pixels, twice their view positions.
  EXPECT_EQ(keypoints[0].pt, cv::Point2f(320, 240));
  EXPECT_EQ(keypoints[1].pt, cv::Point2f(640, 0));
  EXPECT_EQ(world[0], cv::Point3d(0, 0, 0));
  EXPECT_EQ(world[1], cv::Point3d(0.5, -0.375, 0));
}

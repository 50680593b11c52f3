/*
 * Checks the geometry that turns a flat marker picture into a synthetic view and back again. Most
 * tests draw blobs on a grid, warp the picture by a translation and three angles in degrees, and
 * compare measured blob centres with the positions the returned homography predicts. That
 * homography then feeds the reverse path, from view keypoints to marker points. The rotation
 * order, the shrinking of large pictures and the record-driven variant of the warp are checked as
 * well. Each test builds its own input, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "BlobImages.h"
#include "vision/com/MarkerPoints.h"
#include "vision/image/ImageManipulation.h"

using MathHelper::Vector3d;

namespace {

// The lifting matrix that places a marker pixel (x, y) at (x - cx, y - cy, 0).
cv::Mat liftAbout(double cx, double cy) {
  // The zero third row puts every pixel on the plane z = 0; the last row carries the homogeneous 1
  // through, without which a translation would have no effect on the lifted point.
  return (cv::Mat_<double>(4, 3) << 1, 0, -cx, 0, 1, -cy, 0, 0, 0, 0, 0, 1);
}

cv::Mat camera(double f, double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << f, 0, cx, 0, f, cy, 0, 0, 1);
}

// Starting half a step in keeps blobs off the left and top borders: for 640 x 480 and step 80, x
// runs 40 to 600 and y 40 to 440, 48 points in all.
std::vector<cv::Point2d> gridPoints(cv::Size size, int step) {
  std::vector<cv::Point2d> points;
  for (int y = step / 2; y < size.height; y += step)
    for (int x = step / 2; x < size.width; x += step) points.emplace_back(x, y);
  return points;
}

// The margin of 12 used by the callers exceeds the 8 or 6 they pass to centroid, so blobs cut by
// the view's edge are not measured.
bool inside(cv::Point2d p, cv::Size size, double margin) {
  return p.x >= margin && p.y >= margin && p.x < size.width - margin &&
         p.y < size.height - margin;
}

}  // namespace

TEST(MarkerWarp, RotationsComposeZAfterYAfterX) {
  struct Case {
    std::string name;
    Vector3d angles;
    cv::Vec3d in, out;
  };
  // The last two cases pin the order, as single turns cannot. With {90, 90, 0}, turning about y
  // first would leave y alone and then send it to z, not x.
  const Case cases[] = {
      {"90 about z turns x into y", {0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
      {"90 about x turns y into z", {90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"90 about y turns z into x", {0, 90, 0}, {0, 0, 1}, {1, 0, 0}},
      {"x first, then y: y to z to x", {90, 90, 0}, {0, 1, 0}, {1, 0, 0}},
      {"y first, then z: z to x to y", {0, 90, 90}, {0, 0, 1}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    cv::Mat R4, R3;
    ImageManipulation::getMatRotationXYZ(c.angles, R4, R3);
    const cv::Vec3d got = cv::Matx33d(R3) * c.in;
    EXPECT_LT(cv::norm(got - c.out), 1e-12) << c.name;
    // With w = 1 a translation in the 4x4 matrix would shift the result, so this also shows that
    // it holds a pure rotation.
    const cv::Vec4d got4 = cv::Matx44d(R4) * cv::Vec4d(c.in[0], c.in[1], c.in[2], 1.0);
    EXPECT_LT(cv::norm(got4 - cv::Vec4d(c.out[0], c.out[1], c.out[2], 1.0)), 1e-12) << c.name;
  }
}

TEST(MarkerWarp, IdentityAnglesScaleAboutThePrincipalPoint) {
  const cv::Size size(640, 480);
  const double m = 640, cx = 300, cy = 250;
  const std::vector<cv::Point2d> centres = gridPoints(size, 100);
  const cv::Mat marker = blobtest::blobImage(size, centres, 4.0);
  for (const double f : {640.0, 320.0, 960.0}) {
    SCOPED_TRACE("focal length " + std::to_string(f));
    // A depth of 1 stands for 640 pixels, the marker's width, so the scale is f / 640. For f =
    // 320, s is 0.5 and x = 50 lands at 300 + 0.5 * (50 - 300) = 175.
    const double s = f / m;
    Vector3d t{0, 0, 1}, angles{0, 0, 0};
    cv::Mat view, H;
    ImageManipulation::warpPerspectiveV2(marker, view, liftAbout(cx, cy), t, angles,
                                         camera(f, cx, cy), H);
    const cv::Mat expected =
        (cv::Mat_<double>(3, 3) << s, 0, cx * (1 - s), 0, s, cy * (1 - s), 0, 0, 1);
    // A homography is defined only up to a factor, so it is normalised before the comparison.
    EXPECT_LT(cv::norm(H / H.at<double>(2, 2), expected, cv::NORM_INF), 1e-12);
    EXPECT_EQ(view.size(), size);
    // Here s is 1 and the homography is the identity, so the warp must return the very same
    // pixels.
    if (f == m) {
      EXPECT_EQ(cv::norm(view, marker, cv::NORM_INF), 0.0);
    }
    for (const cv::Point2d& p : centres) {
      const cv::Point2d q(cx + s * (p.x - cx), cy + s * (p.y - cy));
      if (!inside(q, size, 12)) continue;
      EXPECT_LT(cv::norm(blobtest::centroid(view, q, 8) - q), 0.05) << p;
    }
  }
}

// An empty destination takes the marker's size, as the test above expects; one that already has a
// size dictates the size of the view. Mat takes rows first, cv::Size width first.
TEST(MarkerWarp, PresizedDestinationKeepsItsSize) {
  const cv::Mat marker(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat view(200, 300, CV_8UC3), H;
  Vector3d t{0, 0, 1}, angles{0, 0, 0};
  ImageManipulation::warpPerspectiveV2(marker, view, liftAbout(320, 240), t, angles,
                                       camera(640, 320, 240), H);
  EXPECT_EQ(view.size(), cv::Size(300, 200));
  EXPECT_EQ(view.type(), CV_8UC3);
}

// Blobs of the marker appear in the view where the homography puts them, and
// view positions map back to their marker points.
TEST(MarkerWarp, ViewPositionsMapBackToMarkerPoints) {
  struct Case {
    std::string name;
    Vector3d t, angles;
  };
  const Case cases[] = {
      {"tilted about x and y", {-0.2, 0.2, 2.0}, {45, 45, 0}},
      {"far, three turns", {0, 0.1, 3.5}, {-45, 45, 5}},
      {"turned past 180 about z", {0, 0.1, 2.0}, {0, 25, 255}},
  };
  const cv::Size size(640, 480);
  const cv::Mat K = camera(600, 320, 240);
  const std::vector<cv::Point2d> centres = gridPoints(size, 80);
  const cv::Mat marker = blobtest::blobImage(size, centres, 5.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vector3d t = c.t, angles = c.angles;
    cv::Mat view, H;
    ImageManipulation::warpPerspectiveV2(marker, view, liftAbout(320, 240), t, angles, K, H);

    std::vector<cv::KeyPoint> keypoints;
    std::vector<cv::Point2d> markerPixels;
    for (const cv::Point2d& p : centres) {
      const cv::Point2d q = blobtest::applyHomography(H, p);
      if (!inside(q, view.size(), 12)) continue;
      EXPECT_LT(cv::norm(blobtest::centroid(view, q, 6) - q), 0.3) << "blob at " << p;
      keypoints.emplace_back(cv::Point2f(q), 4.0f);
      markerPixels.push_back(p);
    }
    // Blobs outside the view are skipped, so without this minimum a pose that shows hardly any
    // would pass unchecked.
    ASSERT_GE(keypoints.size(), 10u);

    // The list starts with one entry to show that new points are appended; hence the + 1 in the
    // size and the index below.
    std::vector<cv::Point3_<double>> world = {{1, 2, 3}};
    ormo::com::calculate3dPointsFrom2DMarker(1.0f, view, world, keypoints, H);
    ASSERT_EQ(world.size(), keypoints.size() + 1);
    for (size_t i = 0; i < markerPixels.size(); ++i) {
      const cv::Point2d& p = markerPixels[i];
      // Marker points are centred and 640 pixels make one unit: pixel (40, 40) becomes (-0.4375,
      // -0.3125, 0).
      const cv::Point3d expected((p.x - 320) / 640, (p.y - 240) / 640, 0);
      EXPECT_LT(cv::norm(world[i + 1] - expected), 1e-6) << "marker pixel " << p;
      EXPECT_EQ(world[i + 1].z, 0.0);
      // The call also rewrites the keypoints in place, from view positions to marker pixels. They
      // are stored as floats, hence the looser tolerance.
      EXPECT_LT(cv::norm(cv::Point2d(keypoints[i].pt) - p), 1e-3) << "marker pixel " << p;
    }
  }
}

TEST(MarkerWarp, ResizeShrinksOnlyLargeImagesAndReports) {
  struct Case {
    std::string name;
    cv::Size size;
    int maxSide;
    cv::Size expected;
    std::string output;
  };
  // In the second case the width is 333 * 0.5 = 166.5 and must become 167; rounding halves to even
  // would give 166. A side equal to the limit is neither resized nor reported.
  const Case cases[] = {
      {"wide", {1000, 500}, 400, {400, 200}, "Marker too large: 1000 x 500\nMarker rescaled: 400 x 200\n"},
      {"tall, rounded", {333, 1000}, 500, {167, 500}, "Marker too large: 333 x 1000\nMarker rescaled: 167 x 500\n"},
      {"exactly the limit", {400, 300}, 400, {400, 300}, ""},
  };
  for (const Case& c : cases) {
    cv::Mat image(c.size, CV_8UC1, cv::Scalar(7));
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    ImageManipulation::resizeImg(image, c.maxSide);
    // The old buffer has to return before captured goes out of scope, or std::cout would keep
    // writing to a destroyed one.
    std::cout.rdbuf(old);
    EXPECT_EQ(image.size(), c.expected) << c.name;
    EXPECT_EQ(captured.str(), c.output) << c.name;
  }
}

TEST(MarkerWarp, RecordDrivenWarpStoresViewHomographyAndProjection) {
  MathHelper::MarkerTestInput input;
  input.image = blobtest::blobImage({640, 480}, gridPoints({640, 480}, 80), 5.0);
  input.angles = {20, -30, 10};
  input.translation = {0.1, 0, 2.0};
  input.cameraMatrix = camera(600, 320, 240);
  const cv::Mat A1 = liftAbout(320, 240);

  ImageManipulation::warpPerspectiveV1(input, A1);

  Vector3d t = input.translation, angles = input.angles;
  cv::Mat view, H;
  ImageManipulation::warpPerspectiveV2(input.image, view, A1, t, angles, input.cameraMatrix, H);
  // Exact equality is intended: both variants must give identical results for the same input.
  EXPECT_EQ(cv::norm(input.homography, H, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(input.warpedImage, view, cv::NORM_INF), 0.0);
  // The projection of a lifted marker pixel is the homography's image of it.
  ASSERT_EQ(input.projectionMatrix.size(), cv::Size(4, 3));
  // Neither side is normalised, so the stored projection must carry the same scale as the
  // homography, not merely the same mapping.
  EXPECT_LT(cv::norm(input.projectionMatrix * A1, H, cv::NORM_INF), 1e-9);
}

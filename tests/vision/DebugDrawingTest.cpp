// The zarn debug drawing calls.
#include "vision/zarn/Drawing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

namespace {

// The principal point (100, 75) is the middle of the 200 x 150 images drawn on below, so a point
// on the optical axis lands in the centre.
cv::Mat camera() { return (cv::Mat_<double>(3, 3) << 500, 0, 100, 0, 500, 75, 0, 0, 1); }

// K [I | t]: a camera looking at the marker plane from `distance` away.
cv::Mat projection(double distance) {
  // Builds [K | K t] by hand. At distance 2 the last column is (200, 150, 2), so the origin
  // projects to (100, 75), and one unit on the marker plane spans 500 / 2 = 250 pixels.
  cv::Mat P = cv::Mat::zeros(3, 4, CV_64F);
  camera().copyTo(P(cv::Rect(0, 0, 3, 3)));
  P.at<double>(2, 3) = distance;
  P.at<double>(0, 3) = 100 * distance;   // K t with t = (0, 0, distance)
  P.at<double>(1, 3) = 75 * distance;
  return P;
}

// Every drawing call, with shapes that reach far beyond the image.
void drawEverything(cv::Mat& image) {
  const cv::Mat P = projection(2.0);
  cv::Mat Pm = P.clone();
  zarn::ImagePutText(image, "a status line much longer than the image is wide, clipped", 0, 1.0,
                     cv::Scalar(0, 0, 255));
  zarn::ImagePutText(image, "large text", 3, 4.0, cv::Scalar(255, 255, 255));
  // One keypoint on the first pixel, one left of the image, one on the last pixel of a 200 x 150
  // image and one far away, so discs are cut at the border as well as missed entirely.
  zarn::drawKeyPoints(image, {cv::KeyPoint(0, 0, 3), cv::KeyPoint(-5, 40, 3), cv::KeyPoint(199, 149, 3),
                              cv::KeyPoint(1e6f, 1e6f, 3)});
  zarn::drawOneKeyPoint(image, cv::KeyPoint(100, 75, 3), 300, cv::Scalar(1, 2, 3));
  zarn::drawCoordinateSystem(image, P, 5.0f, cv::Point3_<float>(0, 0, 0));
  zarn::draw3DCube(image, P, 1.0, cv::Point3_<float>(0.2f, 0.1f, 0), cv::Scalar(0, 0, 0));
  // The base lies only 0.001 in front of the camera, so an offset of 0.05 projects about 25000
  // pixels away.
  zarn::draw3DCube(image, P, 0.05, cv::Point3_<float>(0, 0, -1.999f), cv::Scalar(9, 9, 9));  // near the camera
  zarn::draw3DRectangle(image, P, 3.0, cv::Scalar(50, 60, 70));
  zarn::drawCenterCross(image, camera(), 1000);
  // The second point projects to x = 2600, far outside, and the third to (25, 125), inside the
  // image.
  std::vector<cv::Point3_<double>> points = {{0, 0, 0}, {10, 0, 0}, {-0.3, 0.2, 0}};
  std::vector<cv::Point3_<float>> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  zarn::drawWorldPoints(points, colours, image, Pm);
  // Both ends lie outside the image but the line between them crosses it, so it has to be clipped,
  // not just dropped.
  ormo::com::TrackedPoint tracked(cv::Point2d(-50, -50));
  tracked.currPoint = cv::Point2d(500, 400);
  tracked.draw = true;
  zarn::drawTrackedPointsOF(image, {tracked});
  zarn::drawKeyframe(image, cv::Mat::eye(3, 3, CV_64F), (cv::Mat_<double>(3, 1) << 0, 0, -1), camera(), 5.0f);
  // A NaN in the depth row spreads to every projected coordinate, and converting such a value to
  // an integer pixel is undefined in C++. This call and the one with an empty projection must cope
  // with that.
  cv::Mat nan = P.clone();
  nan.at<double>(2, 3) = std::numeric_limits<double>::quiet_NaN();
  zarn::draw3DCube(image, nan, 1.0, cv::Point3_<float>(0, 0, 0), cv::Scalar(0, 0, 0));
  zarn::drawCoordinateSystem(image, cv::Mat(), 1.0f, cv::Point3_<float>(0, 0, 0));
}

TEST(DebugDrawing, NothingIsWrittenOutsideTheImage) {
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    SCOPED_TRACE("channels " + std::to_string(CV_MAT_CN(type)));
    // The image is a window into a larger canvas, as a caller's frame
    // region would be; the canvas around it must stay untouched.
    cv::Mat canvas(300, 400, type, cv::Scalar::all(77));
    // The window shares its pixels with the canvas and leaves a margin on all four sides: 100 left
    // and right, 80 above, 70 below. A write past a row or column of the image therefore lands in
    // canvas pixels that can be checked.
    const cv::Rect window(100, 80, 200, 150);
    cv::Mat image = canvas(window);
    drawEverything(image);

    cv::Mat outside = cv::Mat::ones(canvas.size(), CV_8U);
    outside(window).setTo(0);
    cv::Mat changed;
    cv::inRange(canvas, cv::Scalar::all(77), cv::Scalar::all(77), changed);  // 255 where unchanged
    // The mask is 1 outside the window and 255 marks unchanged pixels, so the bitwise AND is 1 for
    // each untouched outside pixel. The counts agree only if all of them are untouched.
    EXPECT_EQ(cv::countNonZero(changed & outside), cv::countNonZero(outside));
    EXPECT_LT(cv::countNonZero(changed(window)), window.area()) << "something was drawn";
  }
}

TEST(DebugDrawing, TextLineSitsOnItsBlackBox) {
  cv::Mat image(120, 300, CV_8UC3, cv::Scalar::all(255));
  const std::string text = "Tracking on: 640 x 480";
  zarn::ImagePutText(image, text, 0, 1.0, cv::Scalar(0, 0, 255));
  // Scale 1: line height 25 (baseline y = 25, text from x = 25), thickness 0.
  int baseline = 0;
  // Font, scale and thickness must equal those used for drawing, or the expected box edges would
  // be off.
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_PLAIN, 1.0, 0, &baseline);
  // Integer division truncates toward zero: a text height of 9 gives top = 25 - 13 = 12 and bottom
  // = 25 + 4 = 29.
  const int top = 25 + (-3 * size.height) / 2, bottom = 25 + size.height / 2, right = 25 + size.width + 5;
  const cv::Vec3b black(0, 0, 0), white(255, 255, 255);
  // Both corners belong to the box, and the pixels one step beyond its edges must still be white.
  // This pins the box to the exact pixel.
  EXPECT_EQ(image.at<cv::Vec3b>(top, 25), black);
  EXPECT_EQ(image.at<cv::Vec3b>(bottom, right), black);
  EXPECT_EQ(image.at<cv::Vec3b>(top - 1, 25), white);
  EXPECT_EQ(image.at<cv::Vec3b>(bottom + 1, 25), white);
  EXPECT_EQ(image.at<cv::Vec3b>(top, 24), white);
  EXPECT_EQ(image.at<cv::Vec3b>(top, right + 1), white);
  cv::Mat red;
  // The channels are in BGR order. White fails on blue and green, black on red, so only clearly
  // red pixels count.
  cv::inRange(image, cv::Scalar(0, 0, 200), cv::Scalar(60, 60, 255), red);
  EXPECT_GT(cv::countNonZero(red(cv::Rect(25, top, right - 25, bottom - top))), 20) << "the text itself";

  // Line 2 is two line heights further down.
  cv::Mat second(120, 300, CV_8UC3, cv::Scalar::all(255));
  zarn::ImagePutText(second, text, 2, 1.0, cv::Scalar(0, 0, 255));
  EXPECT_EQ(second.at<cv::Vec3b>(top + 50, 25), black);
  EXPECT_EQ(second.at<cv::Vec3b>(top + 49, 25), white);
}

TEST(DebugDrawing, MarkerCentreAndApparentSize) {
  cv::Mat P = projection(2.0);
  struct Case {
    std::string name;
    cv::Point3_<float> point;
    cv::Point2f centre;
    float radius;
  };
  // Worked with focal length 500: the radius is 500 * 0.5 / 2 = 125, and at z = 2 the depth is 4,
  // which halves it to 62.5. The point (0.4, -0.2) lands at (100 + 100, 75 - 50). A centre outside
  // the image is reported as it is, not clamped.
  const Case cases[] = {
      {"on the axis", {0, 0, 0}, {100, 75}, 125},
      {"off the axis", {0.4f, -0.2f, 0}, {200, 25}, 125},
      {"projected outside the image", {3, 2, 0}, {850, 575}, 125},
      {"farther away", {0, 0, 2}, {100, 75}, 62.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Point2f centre(-1, -1);
    float radius = -1;
    cv::Point3_<float> point = c.point;
    zarn::getMarkerCenter(centre, P, 0.5f, radius, point);
    EXPECT_NEAR(centre.x, c.centre.x, 1e-3);
    EXPECT_NEAR(centre.y, c.centre.y, 1e-3);
    EXPECT_NEAR(radius, c.radius, 1e-3);
  }
  cv::Point2f centre(-1, -1);
  float radius = -1;
  cv::Point3_<float> point(0, 0, 0);
  cv::Mat none;
  // With an empty projection both outputs keep the values they had, so a caller has to set them
  // beforehand.
  zarn::getMarkerCenter(centre, none, 0.5f, radius, point);
  EXPECT_EQ(centre, cv::Point2f(-1, -1));
  EXPECT_EQ(radius, -1.f);
}

TEST(DebugDrawing, ShapesLandWhereTheyProject) {
  const cv::Mat P = projection(2.0);
  cv::Mat image(150, 200, CV_8UC3, cv::Scalar::all(255));

  // A cube of half side 0 is a dot on its projected base centre.
  zarn::draw3DCube(image, P, 0.0, cv::Point3_<float>(0.2f, 0.1f, 0), cv::Scalar(0, 0, 0));
  cv::Mat drawn;
  cv::inRange(image, cv::Scalar::all(0), cv::Scalar::all(254), drawn);
  const cv::Rect box = cv::boundingRect(drawn);
  EXPECT_GT(box.area(), 0);
  // The base centre (0.2, 0.1) projects to (150, 100), and the square allows 4 pixels around it.
  // br() lies one past the last pixel, hence the subtraction.
  EXPECT_TRUE(cv::Rect(146, 96, 9, 9).contains(box.tl()) && cv::Rect(146, 96, 9, 9).contains(box.br() - cv::Point(1, 1)))
      << box;

  // The axes in their colours, in the image's channel order.
  image.setTo(cv::Scalar::all(255));
  zarn::drawCoordinateSystem(image, P, 0.2f, cv::Point3_<float>(0, 0, 0));
  // An axis of 0.2 units is 50 pixels long. It is sampled 40 pixels out, away from the origin
  // where the axes meet and short of the tip.
  EXPECT_EQ(image.at<cv::Vec3b>(75, 140), cv::Vec3b(255, 0, 0));  // x axis: (100, 75) to (150, 75)
  EXPECT_EQ(image.at<cv::Vec3b>(115, 100), cv::Vec3b(0, 255, 0));  // y axis: (100, 75) to (100, 125)

  // Keypoints: filled discs of radius 3; an empty list draws nothing.
  image.setTo(cv::Scalar::all(255));
  zarn::drawKeyPoints(image, {});
  // countNonZero takes a single channel only, so the image is viewed as one channel three times as
  // wide.
  EXPECT_EQ(cv::countNonZero(image.reshape(1) != 255), 0);
  zarn::drawKeyPoints(image, {cv::KeyPoint(50.4f, 60.6f, 20)});
  // The centre (50.4, 60.6) rounds to (50, 61). The keypoint's own size of 20 has no influence: 3
  // pixels out is still coloured, 5 pixels out is white.
  EXPECT_EQ(image.at<cv::Vec3b>(61, 50), cv::Vec3b(150, 64, 75));
  EXPECT_EQ(image.at<cv::Vec3b>(61, 53), cv::Vec3b(150, 64, 75));
  EXPECT_EQ(image.at<cv::Vec3b>(61, 55), cv::Vec3b(255, 255, 255));
}

}  // namespace

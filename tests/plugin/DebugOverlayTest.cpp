// What the debug overlay draws for each outcome of a frame: status lines in
// their rows, the status circles, and the marker's cube where the marker is.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "plugin/DebugOverlay.h"

namespace {

using ormo::slam::DebugOverlay;

const cv::Vec3b kGrey(128, 128, 128);

// Pixels in rows [top, bottom) and columns [left, right) that pass `is`.
template <typename Test>
int countPixels(const cv::Mat& image, int top, int bottom, int left, int right, Test is) {
  int count = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) count += is(image.at<cv::Vec3b>(y, x)) ? 1 : 0;
  return count;
}

bool isRed(const cv::Vec3b& c) { return c[2] > 200 && c[1] < 60 && c[0] < 60; }
bool isBlack(const cv::Vec3b& c) { return c[0] < 20 && c[1] < 20 && c[2] < 20; }

// Red text pixels on status line `line` (its baseline lies at 25 (line + 1)).
int redOnLine(const cv::Mat& image, int line) {
  const int baseline = 25 * (line + 1);
  return countPixels(image, baseline - 18, baseline + 2, 25, 800, isRed);
}

DebugOverlay::FrameState markerFrame(bool tracked, bool found, bool triangulated) {
  DebugOverlay::FrameState frame;
  frame.tracked = tracked;
  frame.markerFound = found;
  frame.triangulated = triangulated;
  frame.keyFrameCount = 7;
  frame.fx = frame.fy = 500;
  frame.cx = 160;
  frame.cy = 120;
  frame.width = 320;
  frame.height = 240;
  // The marker 1 unit in front of the camera and 1.2 to the side: its cube
  // is drawn around pixel (920, 240), to the right of every status line
  // that shares its rows.
  frame.markerRotation = cv::Mat::eye(3, 3, CV_64F);
  frame.markerTranslation = (cv::Mat_<double>(3, 1) << 1.2, 0, 1);
  frame.markerCamera = (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
  return frame;
}

TEST(DebugOverlay, EachFrameOutcomeDrawsItsLinesCirclesAndCube) {
  struct Case {
    const char* name;
    bool tracked, found, triangulated;
    std::vector<int> redLines, quietLines;  // status lines with and without red text
    bool greenCircle, whiteCircle;
    bool blackCube, redCube;
  } cases[] = {
      {"tracked, no marker", true, false, false, {12, 13, 15}, {8, 10, 16}, false, false, false, false},
      {"tracked, marker, not triangulated", true, true, false, {12, 13, 15, 16}, {8, 10}, true, true, true, false},
      {"tracked, marker, triangulated", true, true, true, {12, 13, 15, 16}, {8, 10}, true, false, true, false},
      {"lost, marker", false, true, false, {8, 10, 12}, {13, 15, 16}, true, false, false, true},
      {"lost, no marker", false, false, false, {8, 10}, {12, 13, 15, 16}, false, false, false, false},
  };
  for (const Case& c : cases) {
    DebugOverlay overlay;
    overlay.setEnabled(true);
    overlay.setLarge(false);
    cv::Mat image(480, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
    overlay.draw(image, markerFrame(c.tracked, c.found, c.triangulated));

    for (int line : c.redLines) EXPECT_GT(redOnLine(image, line), 30) << c.name << ": line " << line;
    for (int line : c.quietLines) EXPECT_EQ(redOnLine(image, line), 0) << c.name << ": line " << line;
    EXPECT_EQ(image.at<cv::Vec3b>(170, 40) == cv::Vec3b(0, 255, 0), c.greenCircle) << c.name;
    EXPECT_EQ(image.at<cv::Vec3b>(210, 40) == cv::Vec3b(255, 255, 255), c.whiteCircle) << c.name;
    // The small cube (half side 0.05 units at 1 unit: some 25 pixels) around the marker.
    const int cubeBlack = countPixels(image, 200, 280, 880, 960, isBlack);
    const int cubeRed = countPixels(image, 200, 280, 880, 960, isRed);
    EXPECT_EQ(cubeBlack > 200, c.blackCube) << c.name << ": " << cubeBlack << " black pixels";
    // A cube's edges give some 950 pixels; the marker's red z axis alone some 90.
    EXPECT_EQ(cubeRed > 200, c.redCube) << c.name << ": " << cubeRed << " red pixels";
    EXPECT_EQ(image.at<cv::Vec3b>(470, 1270), kGrey) << c.name << ": nothing drawn far from the overlay";
  }
}

TEST(DebugOverlay, DrawsNothingIntoAnEmptyFrame) {
  DebugOverlay overlay;
  overlay.setEnabled(true);
  cv::Mat image;
  overlay.draw(image, markerFrame(true, true, false));
  EXPECT_TRUE(image.empty());
}

// Pixel of marker point X (marker units) for the frame's marker pose and camera.
cv::Point2d projected(const DebugOverlay::FrameState& frame, const cv::Point3d& X) {
  const cv::Mat x = frame.markerCamera * (frame.markerRotation * cv::Mat(X) + frame.markerTranslation);
  return {x.at<double>(0) / x.at<double>(2), x.at<double>(1) / x.at<double>(2)};
}

// Whether a pixel of the colour lies within one pixel of p (the lines are
// two pixels wide and drawn between rounded end points).
bool colourNear(const cv::Mat& image, const cv::Point2d& p, const cv::Vec3b& colour) {
  const cv::Point centre(cvRound(p.x), cvRound(p.y));
  if (!cv::Rect(1, 1, image.cols - 2, image.rows - 2).contains(centre)) return false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (image.at<cv::Vec3b>(centre + cv::Point(dx, dy)) == colour) return true;
  return false;
}

// Where the marker's cube, axes and the search's keypoints land: the cube of
// half side 0.05 (1.0 when large) around the marker centre, projected with
// the marker's pose and camera, its corners in the cube's colour (black on a
// tracked frame, red on a lost one), the axes from the centre in blue, green
// and red, and the keypoints as small discs at their positions on a tracked
// frame only.
TEST(DebugOverlay, DrawsCubeAxesAndKeypointsWhereTheMarkerPoseProjectsThem) {
  struct Case {
    const char* name;
    bool tracked, large;
    cv::Vec3d translation;  // marker to camera; the cube lands about pixel (950, 600)
    cv::Vec3b cube;
    bool keypoints;
  } cases[] = {
      {"tracked, small", true, false, {0.63, 0.36, 0.5}, {0, 0, 0}, true},
      {"tracked, large", true, true, {16.2, 10.1, 14.0}, {0, 0, 0}, true},
      {"lost, small", false, false, {0.63, 0.36, 0.5}, {0, 0, 255}, false},
  };
  const std::vector<cv::KeyPoint> keypoints{{cv::Point2f(700, 850), 4}, {cv::Point2f(1150.4f, 880.6f), 4}};
  const cv::Vec3b keypointColour(150, 64, 75), grey(128, 128, 128);
  for (const Case& c : cases) {
    DebugOverlay overlay;
    overlay.setEnabled(true);
    overlay.setLarge(c.large);
    overlay.setKeypoints(keypoints);
    DebugOverlay::FrameState frame = markerFrame(c.tracked, true, true);
    // Turned about x and y, so that every corner and axis lands apart.
    cv::Mat rotationVector = (cv::Mat_<double>(3, 1) << 0.35, -0.5, 0.1), R;
    cv::Rodrigues(rotationVector, R);
    frame.markerRotation = R;
    frame.markerTranslation = cv::Mat(c.translation).clone();
    frame.markerCentre = cv::Point3f(0.02f, -0.01f, 0.0f);
    cv::Mat image(960, 1280, CV_8UC3, cv::Scalar::all(128));
    overlay.draw(image, frame);

    const double a = c.large ? 1.0 : 0.05;
    const cv::Point3d centre(frame.markerCentre.x, frame.markerCentre.y, frame.markerCentre.z);
    // The bottom face lies on the marker plane, the top one 2a in front of it.
    for (const double z : {0.0, -2 * a})
      for (const double x : {-a, a})
        for (const double y : {-a, a}) {
          const cv::Point2d p = projected(frame, centre + cv::Point3d(x, y, z));
          EXPECT_TRUE(colourNear(image, p, c.cube)) << c.name << ": corner (" << x << ", " << y << ", " << z
                                                    << ") at " << p;
        }
    const struct {
      cv::Point3d axis;
      cv::Vec3b colour;
    } axes[] = {{{1, 0, 0}, {255, 0, 0}}, {{0, 1, 0}, {0, 255, 0}}, {{0, 0, 1}, {0, 0, 255}}};
    for (const auto& axis : axes) {
      const cv::Point2d halfway = projected(frame, centre + 0.5 * a * axis.axis);
      EXPECT_TRUE(colourNear(image, halfway, axis.colour)) << c.name << ": axis " << axis.axis << " at " << halfway;
    }
    for (const cv::KeyPoint& k : keypoints) {
      const cv::Point at(cvRound(k.pt.x), cvRound(k.pt.y));
      EXPECT_EQ(image.at<cv::Vec3b>(at) == keypointColour, c.keypoints) << c.name << ": keypoint at " << at;
      EXPECT_EQ(image.at<cv::Vec3b>(at + cv::Point(3, 0)) == keypointColour, c.keypoints) << c.name;
      EXPECT_EQ(image.at<cv::Vec3b>(at + cv::Point(5, 0)), grey) << c.name << ": a disc of radius 3";
    }
  }
}

}  // namespace

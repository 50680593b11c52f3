// What the debug overlay draws for each outcome of a frame: status lines in
// their rows, the status circles, and the marker's cube where the marker is.
#include <gtest/gtest.h>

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

}  // namespace

/*
 * Checks small image helpers against values worked out by hand: interpolation between pixels, plot
 * drawing, hypothesis colours and the conversion of an OpenCV pose to Sophus. The tests are
 * independent and build their own tiny inputs, chosen so that a swapped axis, a wrong rounding or
 * a write outside the image changes the result. The colour test is the one that changes a global
 * setting, debugDisplay, and it puts the old value back at its end.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "slam/depth/DepthMapPixelHypothesis.h"
#include "slam/util/Interpolation.h"
#include "slam/output/PlotUtils.h"
#include "slam/Settings.h"
#include "slam/util/SophusConversions.h"

namespace velan {
namespace {

// Bilinear interpolation reproduces a linear function without error, so the expected value is the
// plane's formula itself: at (4.25, 1.75) it is 12.75 - 3.5 + 1 = 10.25.
TEST(InterpolationTest, SamplesPixelsBlockMeansAndPlanesExactly) {
  const int w = 8, h = 6;
  std::vector<float> plane(w * h);
  std::vector<Eigen::Vector4f> gradients(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      plane[x + y * w] = 3.0f * x - 2.0f * y + 1.0f;
      // The fourth component must not reach either result; 99 would stand out among the small
      // values.
      gradients[x + y * w] = Eigen::Vector4f(x, 2.0f * y, x + y, 99.0f);
    }
  }
  struct Case {
    const char* name;
    float x, y;
  };
  // The "last cell" sample lies between columns 6 and 7 and rows 4 and 5, the last ones of the 8 x
  // 6 image, so its neighbours are still inside.
  const Case cases[] = {{"integer", 3, 2}, {"block centre", 0.5f, 0.5f}, {"fractional", 4.25f, 1.75f},
                        {"last cell", 6.9f, 4.9f}, {"origin", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(getInterpolatedElement(plane.data(), c.x, c.y, w), 3.0f * c.x - 2.0f * c.y + 1.0f, 1e-5f) << c.name;
    const Eigen::Vector2f g2 = getInterpolatedElement42(gradients.data(), c.x, c.y, w);
    EXPECT_NEAR(g2[0], c.x, 1e-5f) << c.name;
    EXPECT_NEAR(g2[1], 2 * c.y, 1e-5f) << c.name;
    const Eigen::Vector3f g3 = getInterpolatedElement43(gradients.data(), c.x, c.y, w);
    EXPECT_NEAR(g3[0], c.x, 1e-5f) << c.name;
    EXPECT_NEAR(g3[1], 2 * c.y, 1e-5f) << c.name;
    EXPECT_NEAR(g3[2], c.x + c.y, 1e-5f) << c.name;
  }
  // Off a plane: the 2x2 mean at a block centre, the pixel at integers.
  std::vector<float> block = {1, 5, 0, 0, 7, 11, 0, 0, 0, 0, 0, 0};
  // With a row length of 4 the corner block is 1, 5 over 7, 11, and its mean is 24 / 4 = 6.
  EXPECT_FLOAT_EQ(getInterpolatedElement(block.data(), 0.5f, 0.5f, 4), 6.0f);
  EXPECT_FLOAT_EQ(getInterpolatedElement(block.data(), 1, 1, 4), 11.0f);
}

TEST(PlotUtilsTest, GreyPixelsAreClampedAndTruncated) {
  struct Case {
    float value;
    unsigned char expected;
  };
  // 12.9 must give 12, not 13, and values outside 0 to 255 must stop at the ends instead of
  // wrapping round.
  const Case cases[] = {{-3, 0}, {300, 255}, {12.9f, 12}, {0, 0}, {255, 255}};
  for (const Case& c : cases) EXPECT_EQ(getGrayCvPixel(c.value), cv::Vec3b::all(c.expected)) << c.value;
}

TEST(PlotUtilsTest, BlocksArePaintedInsideTheImageOnly) {
  cv::Mat image(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Vec3b red(0, 0, 255);
  setPixelInCvMat(&image, red, 2, 1, 4);  // x 8..11, y 4..7: crosses the right border
  // Every pixel is checked, since the rows lie one after the other in memory: a write past column
  // 9 would land at the start of the next row.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(image.at<cv::Vec3b>(y, x), (x >= 8 && y >= 4 && y <= 7) ? red : cv::Vec3b(0, 0, 0)) << x << "," << y;
  fillCvMat(&image, cv::Vec3b(1, 2, 3));
  // reshape(1) views the image as 10 x 30 single bytes. Each channel of the fill colour is
  // non-zero, so all 300 bytes count.
  EXPECT_EQ(cv::countNonZero(image.reshape(1) != 0), 10 * 10 * 3);
  EXPECT_EQ(image.at<cv::Vec3b>(9, 9), cv::Vec3b(1, 2, 3));
}

TEST(PlotUtilsTest, MessageBandHalvesTheBottomRows) {
  cv::Mat image(60, 300, CV_8UC3, cv::Scalar(100, 201, 50));
  printMessageOnCVImage(image, "a", "b");
  EXPECT_EQ(image.at<cv::Vec3b>(29, 299), cv::Vec3b(100, 201, 50)) << "above the band";
  // Column 299 is far from the short texts at the left, so it shows the darkened background alone.
  const cv::Vec3b halved = image.at<cv::Vec3b>(30, 299);
  EXPECT_EQ(halved[0], 50);
  // Half of 201 is 100.5, so either rounding, 100 or 101, is accepted.
  EXPECT_NEAR(halved[1], 100.5, 0.5);
  EXPECT_EQ(halved[2], 25);
  // The text itself is drawn in the band.
  EXPECT_GT(cv::countNonZero(image.rowRange(30, 60).colRange(0, 30).reshape(1) == 250), 0);
}

TEST(PlotUtilsTest, DepthPlotsMarkOnlyUsableDepths) {
  // Row by row, the four pixels are a good depth, no depth, a depth with zero variance and a far,
  // uncertain one. For the last the standard deviation is 0.1, ten times its inverse depth of
  // 0.01; for the first it is only a fifth of 0.5.
  const float idepth[4] = {0.5f, -1.0f, 2.0f, 0.01f};
  const float var[4] = {0.01f, -1.0f, 0.0f, 0.01f};
  const float gray[4] = {10, 20, 30, 40};
  const cv::Mat depthPlot = getDepthPlot(idepth, var, gray, 2, 2, 1.0f);
  ASSERT_EQ(depthPlot.type(), CV_16UC1);
  // 2 m gives 10000, so one metre is 5000 units in the 16-bit plot.
  EXPECT_EQ(depthPlot.at<unsigned short>(0, 0), 10000) << "depth 2 m";
  EXPECT_EQ(depthPlot.at<unsigned short>(0, 1), 0) << "no depth";
  EXPECT_EQ(depthPlot.at<unsigned short>(1, 0), 0) << "no variance";
  EXPECT_EQ(depthPlot.at<unsigned short>(1, 1), 0) << "depth 100 m is too uncertain";

  const cv::Mat rainbow = getDepthRainbowPlot(idepth, var, gray, 2, 2);
  EXPECT_EQ(rainbow.at<cv::Vec3b>(0, 0), DepthMapPixelHypothesis::rainbowColor(0.5f));
  EXPECT_EQ(rainbow.at<cv::Vec3b>(0, 1), cv::Vec3b::all(20)) << "grey where there is no depth";
  // Without a grey image, a pixel with no depth gets a fixed background colour.
  EXPECT_EQ(getDepthRainbowPlot(idepth, var, nullptr, 2, 2).at<cv::Vec3b>(0, 1), cv::Vec3b(255, 170, 168));
}

TEST(DepthMapPixelHypothesisTest, VisualisationColoursFollowTheDisplayMode) {
  const int savedMode = debugDisplay.load();
  struct Case {
    const char* name;
    int mode;
    DepthMapPixelHypothesis h;
    cv::Vec3b expected;
  };
  DepthMapPixelHypothesis skip(0.5f, 0.1f, 3);
  // The colour is asked for with 100 below, which leaves 10 ids until 110.
  skip.stereoSkipUntilId = 110;
  const Case cases[] = {
      {"inverse depth 0.5", 1, DepthMapPixelHypothesis(0.5f, 0.1f, 3), cv::Vec3b(128, 128, 0)},
      {"negative inverse depth", 1, DepthMapPixelHypothesis(-0.1f, 0.1f, 3), cv::Vec3b(255, 255, 255)},
      {"smoothed, never regularised", 0, DepthMapPixelHypothesis(0.5f, 0.1f, 3), cv::Vec3b(255, 255, 255)},
      {"validity", 2, DepthMapPixelHypothesis(0.5f, 0.1f, 30), cv::Vec3b(0, 30, 30)},
      {"variance 1", 4, DepthMapPixelHypothesis(0.5f, 1.0f, 3), cv::Vec3b(255, 0, 0)},
      {"variance above 1", 4, DepthMapPixelHypothesis(0.5f, 10.0f, 3), cv::Vec3b(0, 0, 255)},
      {"skip", 5, skip, cv::Vec3b(25, 0, 25)},
      {"unknown mode", 9, DepthMapPixelHypothesis(0.5f, 0.1f, 3), cv::Vec3b(255, 255, 255)},
  };
  for (const Case& c : cases) {
    debugDisplay = c.mode;
    EXPECT_EQ(c.h.getVisualizationColor(100), c.expected) << c.name;
  }
  // EXPECT failures do not leave the test, so the mode is restored even when a colour is wrong.
  debugDisplay = savedMode;
}

TEST(SophusConversionsTest, OpenCvRotationAndTranslationBecomeTheSamePose) {
  // The axis must have unit length for AngleAxisd. A slanted axis gives a matrix that is not
  // symmetric, so a transposed copy would be noticed.
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
  cv::Mat Rcv(3, 3, CV_64F), tcv = (cv::Mat_<double>(3, 1) << 0.5, -1.25, 3.0);
  // Copied element by element because Eigen stores columns first by default and OpenCV rows first;
  // copying the raw memory would transpose the rotation.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Rcv.at<double>(i, j) = R(i, j);
  const Sophus::SE3Group<double> pose = SE3CV2Sophus(Rcv, tcv);
  EXPECT_TRUE(pose.rotationMatrix().isApprox(R, 1e-6));
  EXPECT_EQ(pose.translation(), Eigen::Vector3d(0.5, -1.25, 3.0));
  const Eigen::Vector3d p(0.3, 0.2, -0.7);
  // The pose must rotate first and then translate.
  EXPECT_TRUE((pose * p).isApprox(R * p + Eigen::Vector3d(0.5, -1.25, 3.0), 1e-6));
}

}  // namespace
}  // namespace velan

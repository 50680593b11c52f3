/*
 * Pins down image resizing, keypoint scaling and the choice of scale factors for fixed target
 * sizes. The cases concentrate on inputs that must change nothing: a factor of one, zero or below,
 * a scale value outside the table, or an empty image. They also fix how fractional sizes are
 * rounded and that width and height are scaled independently.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "vision/com/ImageScaling.h"

namespace {

using namespace ormo::com;

TEST(ImageScalingTest, ScaleMatResizesOnlyForPositiveFactorsOtherThanOne) {
  cv::Mat image(480, 640, CV_8UC3);
  cv::randu(image, 0, 255);
  struct Case {
    const char* name;
    float factor;
    cv::Size size;
    // True when the result must point at the input's own pixels instead of a resized copy, so
    // writing to one would change the other.
    bool shared;
  };
  // One third of 640 is 213.33, which becomes 213 columns.
  const Case cases[] = {
      {"half", 0.5f, {320, 240}, false},
      {"double", 2.f, {1280, 960}, false},
      {"one third", 1.f / 3.f, {213, 160}, false},
      {"one", 1.f, {640, 480}, true},
      {"zero", 0.f, {640, 480}, true},
      {"negative", -2.f, {640, 480}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat scaled = scaleMat(image, c.factor);
    EXPECT_EQ(scaled.size(), c.size);
    EXPECT_EQ(scaled.type(), image.type());
    EXPECT_EQ(scaled.data == image.data, c.shared);
  }
}

TEST(ImageScalingTest, ScaleMatHalvesAConstantBlockImageExactly) {
  // Bilinear halving of 2x2 blocks averages each block.
  cv::Mat_<float> image(4, 4);
  // Every 2x2 block holds one value, 10 * block row + block column, so the averages are exactly 0,
  // 1, 10 and 11 and can be compared without a tolerance.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) image(y, x) = static_cast<float>(10 * (y / 2) + (x / 2));
  const cv::Mat_<float> half = scaleMat(image, 0.5f);
  ASSERT_EQ(half.size(), cv::Size(2, 2));
  EXPECT_EQ(half(0, 0), 0.f);
  EXPECT_EQ(half(0, 1), 1.f);
  EXPECT_EQ(half(1, 0), 10.f);
  EXPECT_EQ(half(1, 1), 11.f);
}

TEST(ImageScalingTest, ScaleMatOfEmptyOrVanishingImageIsEmpty) {
  EXPECT_TRUE(scaleMat(cv::Mat(), 0.5f).empty());
  // 4 * 0.01 = 0.04 pixels leaves no whole pixel, and the result is an empty image instead of an
  // exception.
  EXPECT_TRUE(scaleMat(cv::Mat(4, 4, CV_8UC1), 0.01f).empty());
}

TEST(ImageScalingTest, ScaleKeyPointsMovesPositionsOnly) {
  std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(10.f, 20.f, 7.f, 45.f, 0.5f, 2, 3)};
  // Works in place: (10, 20) becomes (2.5, 5), while the size stays 7 although it is also measured
  // in pixels.
  scaleKeyPoints(keypoints, 0.25f);
  EXPECT_EQ(keypoints[0].pt, cv::Point2f(2.5f, 5.f));
  EXPECT_EQ(keypoints[0].size, 7.f);
  EXPECT_EQ(keypoints[0].angle, 45.f);
  EXPECT_EQ(keypoints[0].response, 0.5f);
  EXPECT_EQ(keypoints[0].octave, 2);
  scaleKeyPoints(keypoints, 1.f);
  EXPECT_EQ(keypoints[0].pt, cv::Point2f(2.5f, 5.f));
}

TEST(ImageScalingTest, ScalingFactorsFollowTargetSizes) {
  struct Case {
    const char* name;
    cv::Size image;
    int scale;
    float sx, sy;
  };
  // Each factor is the target side over the image side, so the aspect ratio may change: 640x480 to
  // 320x180 gives 320 / 640 = 0.5 and 180 / 480 = 0.375.
  const Case cases[] = {
      {"1280x720 from 1920x1080", {1920, 1080}, 0, 2.f / 3.f, 2.f / 3.f},
      {"640x360 from 1920x1080", {1920, 1080}, 1, 1.f / 3.f, 1.f / 3.f},
      {"480x270 from 960x540", {960, 540}, 2, 0.5f, 0.5f},
      {"320x180 from 640x480", {640, 480}, 3, 0.5f, 0.375f},
      {"own size", {1920, 1080}, 4, 1.f, 1.f},
      {"160x90 from 320x180", {320, 180}, 5, 0.5f, 0.5f},
      {"800x480 from 400x240", {400, 240}, 6, 2.f, 2.f},
      {"640x480 from 1280x720", {1280, 720}, 7, 0.5f, 480.f / 720.f},
      {"value below the table", {640, 480}, -1, 1.f, 1.f},
      {"value above the table", {640, 480}, 8, 1.f, 1.f},
      {"empty image", {0, 0}, 1, 1.f, 1.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat image(c.image, CV_8UC1);
    // Starting from 0 shows that the fallback cases really write 1 to both outputs.
    float sx = 0.f, sy = 0.f;
    scalingFactorsFromScaleStruct(image, static_cast<structImageScale>(c.scale), sx, sy);
    EXPECT_FLOAT_EQ(sx, c.sx);
    EXPECT_FLOAT_EQ(sy, c.sy);
  }
}

}  // namespace

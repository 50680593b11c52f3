/*
 * Checks nv21ToRgb against OpenCV's own NV21 conversion: the two results must have the same size
 * and type, and no channel of a pixel may differ. The input is seeded random bytes or rendered
 * frames that a helper here packs as NV21. The last two tests wrap a caller's buffer in a cv::Mat,
 * to see where the pixels land and that a refused size leaves every byte alone.
 */
#include "plugin/Nv21ToRgb.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tests/support/RenderedSequence.h"

namespace velan {
namespace {

cv::Mat opencvRgb(const cv::Mat& nv21) {
  cv::Mat rgb;
  cv::cvtColor(nv21, rgb, cv::COLOR_YUV2RGB_NV21, 3);
  return rgb;
}

// The largest difference of two images of one size and type; -1 otherwise.
double largestDifference(const cv::Mat& a, const cv::Mat& b) {
  // cv::norm throws on images that do not match; -1 instead fails the comparison with 0.0 as an
  // ordinary expectation.
  if (a.size() != b.size() || a.type() != b.type()) return -1;
  return cv::norm(a, b, cv::NORM_INF);
}

cv::Mat randomNv21(int width, int height, std::uint64_t seed) {
  // Half as many rows again hold the chroma: 640 x 480 gives 720 rows of 640 bytes.
  cv::Mat nv21(height + height / 2, width, CV_8UC1);
  cv::RNG(seed).fill(nv21, cv::RNG::UNIFORM, 0, 256);
  return nv21;
}

// An RGB frame as a camera's NV21 bytes: the luma plane, then V and U of
// each 2 x 2 block interleaved.
cv::Mat nv21Of(const cv::Mat& rgb) {
  cv::Mat yv12;  // luma, then the V plane, then the U plane
  cv::cvtColor(rgb, yv12, cv::COLOR_RGB2YUV_YV12);
  const int width = rgb.cols, height = rgb.rows;
  cv::Mat nv21(height + height / 2, width, CV_8UC1);
  yv12.rowRange(0, height).copyTo(nv21.rowRange(0, height));
  const uchar* v = yv12.ptr(height);
  // Chroma rows are packed at width / 2 bytes, two to a Mat row, so both planes are indexed as
  // flat arrays. At 640 x 480 the U plane starts 320 * 240 = 76800 bytes after V.
  const uchar* u = v + static_cast<std::size_t>(width / 2) * (height / 2);
  for (int y = 0; y < height / 2; ++y) {
    uchar* row = nv21.ptr(height + y);
    for (int x = 0; x < width / 2; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * (width / 2) + x;
      row[2 * x] = v[i];
      row[2 * x + 1] = u[i];
    }
  }
  return nv21;
}

struct FrameSize {
  const char* name;
  int width, height;
};

TEST(Nv21ToRgbTest, RandomFramesGiveOpenCvsRgbByteForByte) {
  // Both dimensions stay even, as one V and U pair serves a 2 x 2 block; heights near a band's
  // edge therefore move by two rows, 102 to 104.
  const FrameSize cases[] = {
      {"640x480", 640, 480},
      {"320x240", 320, 240},
      {"1280x720", 1280, 720},
      {"smallest", 2, 2},
      {"width not a multiple of four", 642, 482},
      {"one band of 640", 640, 102},
      {"one row pair past a band", 640, 104},
      {"one row pair short of two bands", 640, 202},
      {"rows wider than a band", 70002, 4},
      {"two columns, two bands", 2, 65540},
  };
  std::uint64_t seed = 1;
  for (const FrameSize& c : cases) {
    const cv::Mat nv21 = randomNv21(c.width, c.height, seed++);
    cv::Mat rgb;
    nv21ToRgb(nv21, rgb);
    EXPECT_EQ(largestDifference(rgb, opencvRgb(nv21)), 0.0) << c.name;
  }
}

TEST(Nv21ToRgbTest, RenderedFramesGiveOpenCvsRgb) {
  const kestor_test::RenderedSequence sequence =
      kestor_test::renderSequence(kestor_test::sidewaysSweep(2, 0.01), 640, 480);
  for (std::size_t i = 0; i < sequence.frames.size(); ++i) {
    const cv::Mat nv21 = nv21Of(sequence.frames[i]);
    cv::Mat rgb;
    nv21ToRgb(nv21, rgb);
    EXPECT_EQ(largestDifference(rgb, opencvRgb(nv21)), 0.0) << "frame " << i;
    // A sanity check of the frame itself: the round trip stays near the picture.
    EXPECT_LE(largestDifference(rgb, sequence.frames[i]), 64.0) << "frame " << i;
  }
}

TEST(Nv21ToRgbTest, WritesIntoTheCallersImage) {
  const cv::Mat nv21 = randomNv21(640, 480, 9);
  std::vector<uchar> buffer(640 * 480 * 3, 1);
  cv::Mat rgb(480, 640, CV_8UC3, buffer.data());
  nv21ToRgb(nv21, rgb);
  // Had the output been reallocated, the pixel comparison alone would still pass while the buffer
  // kept its ones.
  EXPECT_EQ(rgb.data, buffer.data());
  EXPECT_EQ(largestDifference(rgb, opencvRgb(nv21)), 0.0);
}

TEST(Nv21ToRgbTest, SizesOpenCvRefusesGiveItsErrorAndWriteNothing) {
  // OpenCV wants an even width and a row count divisible by three: 641 breaks the first, and 481 +
  // 240 = 721 rows the second.
  const FrameSize cases[] = {{"odd width", 641, 480}, {"odd height", 640, 481}};
  for (const FrameSize& c : cases) {
    const cv::Mat nv21 = randomNv21(c.width, c.height, 3);
    std::vector<uchar> buffer(static_cast<std::size_t>(c.width) * c.height * 3, 42);
    cv::Mat rgb(c.height, c.width, CV_8UC3, buffer.data());
    EXPECT_THROW(nv21ToRgb(nv21, rgb), cv::Exception) << c.name;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uchar b) { return b == 42; })) << c.name;
  }
}

}  // namespace
}  // namespace velan

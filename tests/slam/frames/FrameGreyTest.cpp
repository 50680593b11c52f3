#include "slam/frames/FrameGrey.h"

#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tests/support/RenderedSequence.h"

namespace velan {
namespace {

cv::Mat opencvGrey(const cv::Mat& colour) {
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

// The number of pixels where the two grey images differ (sizes and types must match).
int differingPixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return -1;
  return cv::countNonZero(a != b);
}

cv::Mat randomImage(int rows, int cols, int type, std::uint64_t seed) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

TEST(FrameGreyTest, EveryRgbValueGivesOpenCvsGrey) {
  // 4096 x 4096 pixels hold each of the 2^24 RGB values once.
  cv::Mat all(4096, 4096, CV_8UC3);
  for (int y = 0; y < all.rows; ++y) {
    auto* row = all.ptr<cv::Vec3b>(y);
    for (int x = 0; x < all.cols; ++x) {
      const unsigned value = static_cast<unsigned>(y) * 4096u + static_cast<unsigned>(x);
      row[x] = cv::Vec3b(static_cast<uchar>(value), static_cast<uchar>(value >> 8), static_cast<uchar>(value >> 16));
    }
  }
  cv::Mat grey;
  greyFromColour(all, grey);
  EXPECT_EQ(differingPixels(grey, opencvGrey(all)), 0);
}

struct SizeCase {
  const char* name;
  int rows, cols, type;
  bool window;  // a window into a larger image: rows that are not continuous
};

TEST(FrameGreyTest, RandomFramesGiveOpenCvsGreyByteForByte) {
  const int bandAt640 = greyBandRows(640);
  const SizeCase cases[] = {
      {"640x480 RGB", 480, 640, CV_8UC3, false},
      {"640x480 RGBA", 480, 640, CV_8UC4, false},
      {"320x240 RGB (one band)", 240, 320, CV_8UC3, false},
      {"odd width and height", 481, 641, CV_8UC3, false},
      {"odd width, RGBA", 243, 333, CV_8UC4, false},
      {"one band exactly", bandAt640, 640, CV_8UC3, false},
      {"one row past a band", bandAt640 + 1, 640, CV_8UC3, false},
      {"one row short of two bands", 2 * bandAt640 - 1, 640, CV_8UC3, false},
      {"one pixel", 1, 1, CV_8UC3, false},
      {"one column, two bands", 70000, 1, CV_8UC3, false},
      {"rows wider than a band", 3, 70001, CV_8UC3, false},
      {"window of an RGB image", 300, 401, CV_8UC3, true},
      {"window of an RGBA image", 301, 403, CV_8UC4, true},
  };
  std::uint64_t seed = 1;
  for (const SizeCase& c : cases) {
    cv::Mat colour = randomImage(c.rows, c.cols, c.type, seed++);
    if (c.window) {
      const cv::Mat larger = randomImage(c.rows + 5, c.cols + 9, c.type, seed++);
      colour = larger(cv::Rect(4, 3, c.cols, c.rows));
      ASSERT_FALSE(colour.isContinuous()) << c.name;
    }
    cv::Mat grey;
    greyFromColour(colour, grey);
    EXPECT_EQ(differingPixels(grey, opencvGrey(colour)), 0) << c.name;
  }
}

TEST(FrameGreyTest, RenderedFramesGiveOpenCvsGrey) {
  const kestor_test::RenderedSequence sequence =
      kestor_test::renderSequence(kestor_test::sidewaysSweep(2, 0.01), 640, 480);
  for (std::size_t i = 0; i < sequence.frames.size(); ++i) {
    cv::Mat grey;
    greyFromColour(sequence.frames[i], grey);
    EXPECT_EQ(differingPixels(grey, opencvGrey(sequence.frames[i])), 0) << "frame " << i;
  }
}

TEST(FrameGreyTest, WritesLikeOpenCvIntoItsOwnImageAndKeepsTheFrame) {
  const cv::Mat colour = randomImage(480, 640, CV_8UC3, 7);
  const cv::Mat expected = opencvGrey(colour);

  // A grey image of the right size is written in place, as cv::cvtColor does.
  cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(0));
  const uchar* buffer = grey.data;
  greyFromColour(colour, grey);
  EXPECT_EQ(grey.data, buffer);
  EXPECT_EQ(differingPixels(grey, expected), 0);

  // One of another size or type is replaced; the image it shared is untouched.
  const cv::Mat other(480, 640, CV_8UC3, cv::Scalar(5, 6, 7));
  const cv::Mat otherBefore = other.clone();
  cv::Mat shared = other;
  greyFromColour(colour, shared);
  EXPECT_EQ(differingPixels(shared, expected), 0);
  EXPECT_EQ(cv::norm(other, otherBefore, cv::NORM_INF), 0.0);

  // The frame's own header as the output: the frame's pixels give the grey.
  cv::Mat same = colour.clone();
  greyFromColour(same, same);
  EXPECT_EQ(differingPixels(same, expected), 0);
}

TEST(FrameGreyTest, ImagesOutsideTheBandsGoToOpenCv) {
  // 16-bit colour is converted by OpenCV as one call.
  const cv::Mat wide = randomImage(300, 500, CV_16UC3, 11);
  cv::Mat grey;
  greyFromColour(wide, grey);
  cv::Mat expected;
  cv::cvtColor(wide, expected, cv::COLOR_RGB2GRAY);
  EXPECT_EQ(grey.type(), CV_16UC1);
  EXPECT_EQ(cv::countNonZero(grey != expected), 0);

  // A two-channel image is not colour: the error is OpenCV's.
  const cv::Mat twoChannels(4, 4, CV_8UC2, cv::Scalar(1, 2));
  EXPECT_THROW(greyFromColour(twoChannels, grey), cv::Exception);
}

}  // namespace
}  // namespace velan

/*
 * Tests the helpers that collect keypoints and descriptor rows into lists, and the writers of PLY
 * point-cloud headers. The list helpers are checked for appending behind existing content and for
 * keeping paired lists in step when a match has a bad index. Header text goes through a temporary
 * file, because the writers take a file stream, and is compared character by character.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "vision/com/KeyPointLists.h"
#include "vision/com/PlyHeader.h"

namespace {

using namespace ormo::com;

TEST(KeyPointListsTest, KeyPointsToPointsAppends) {
  const std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(1.f, 2.f, 1.f),
                                               cv::KeyPoint(3.5f, 4.f, 1.f)};
  // The point already in the list must stay in front of the converted ones.
  std::vector<cv::Point2f> points = {{9.f, 9.f}};
  KeyPointsToPoints(keypoints, points);
  EXPECT_EQ(points, (std::vector<cv::Point2f>{{9.f, 9.f}, {1.f, 2.f}, {3.5f, 4.f}}));
}

TEST(KeyPointListsTest, AlignedPointsFollowMatchOrderAndSkipBadIndices) {
  const std::vector<cv::KeyPoint> first = {cv::KeyPoint(0.f, 0.f, 1.f), cv::KeyPoint(1.f, 0.f, 1.f),
                                           cv::KeyPoint(2.f, 0.f, 1.f)};
  const std::vector<cv::KeyPoint> second = {cv::KeyPoint(0.f, 5.f, 1.f),
                                            cv::KeyPoint(0.f, 6.f, 1.f)};
  // Query 3 is past the end of the three-element first list, and train index -1 is negative. Such
  // a match must add to neither output, otherwise entry i of one list would no longer belong to
  // entry i of the other.
  const std::vector<cv::DMatch> matches = {
      cv::DMatch(2, 0, 1.f), cv::DMatch(0, 1, 1.f), cv::DMatch(3, 0, 1.f), cv::DMatch(1, -1, 1.f)};
  std::vector<cv::KeyPoint> aligned1, aligned2;
  GetAlignedPointsFromMatch(first, second, matches, aligned1, aligned2);
  ASSERT_EQ(aligned1.size(), 2u);
  ASSERT_EQ(aligned2.size(), 2u);
  EXPECT_EQ(aligned1[0].pt, cv::Point2f(2.f, 0.f));
  EXPECT_EQ(aligned2[0].pt, cv::Point2f(0.f, 5.f));
  EXPECT_EQ(aligned1[1].pt, cv::Point2f(0.f, 0.f));
  EXPECT_EQ(aligned2[1].pt, cv::Point2f(0.f, 6.f));
}

TEST(KeyPointListsTest, InsertMatStacksRows) {
  // Starts without size or type, so the first insert decides both; the empty insert that follows
  // must leave the rows alone.
  cv::Mat stacked;
  insertMat(stacked, (cv::Mat_<uchar>(2, 3) << 1, 2, 3, 4, 5, 6));
  insertMat(stacked, cv::Mat());
  insertMat(stacked, (cv::Mat_<uchar>(1, 3) << 7, 8, 9));
  ASSERT_EQ(stacked.size(), cv::Size(3, 3));
  EXPECT_EQ(stacked.type(), CV_8UC1);
  const cv::Mat expected = (cv::Mat_<uchar>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9);
  // The infinity norm of the difference is the largest absolute deviation, so zero means that all
  // elements agree.
  EXPECT_EQ(cv::norm(stacked, expected, cv::NORM_INF), 0.0);
}

// Runs the given writer on a temporary file and returns everything it wrote.
std::string writeToTempFile(const std::function<void(std::ofstream&)>& write) {
  const std::string path = ::testing::TempDir() + "ply_header_test.ply";
  {
    // The inner scope closes the stream, which flushes the text to disk before the file is opened
    // for reading. Opening also truncates, so an earlier call leaves nothing behind under the
    // shared name.
    std::ofstream out(path);
    write(out);
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  return text.str();
}

// The expected strings include the spaces before some line ends; trimming them in the writers
// would break these comparisons.
TEST(PlyHeaderTest, HeadersHaveTheirExactText) {
  EXPECT_EQ(writeToTempFile([](std::ofstream& out) { writePlyHeader(5, out, false); }),
            "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x \nproperty float y \n"
            "property float z \nend_header\n");
  // The flag adds the three colour properties between the coordinates and the end of the header.
  EXPECT_EQ(writeToTempFile([](std::ofstream& out) { writePlyHeader(12, out, true); }),
            "ply\nformat ascii 1.0\nelement vertex 12\nproperty float x \nproperty float y \n"
            "property float z \nproperty uchar red  \nproperty uchar green  \n"
            "property uchar blue  \nend_header\n");
  // This writer takes no colour flag: colours are part of its header, followed by normals,
  // curvature and a camera element.
  EXPECT_EQ(writeToTempFile([](std::ofstream& out) { writePlyHeaderNormal(3, out); }),
            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x \nproperty float y \n"
            "property float z \nproperty uchar red  \nproperty uchar green  \n"
            "property uchar blue  \nproperty float nx  \nproperty float ny  \n"
            "property float nz  \nproperty float curvature  \nelement camera 1  \n"
            "end_header\n");
}

}  // namespace

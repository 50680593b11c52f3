/*
 * Loads keyframe models from fixture files and compares every loaded part with known values, first
 * for a complete file and then for absent, empty, cut and short ones. The model reads its file in
 * the constructor, so each test builds it through a helper that swaps the buffer of std::cout
 * around that call and hands back the printed text with the model. The tests then check both: what
 * was loaded and whether anything was reported.
 */
#include "vision/com/VelModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

using ormo::com::VelModel;

namespace {

// KESTOR_TEST_DATA_DIR has to be defined as a string by the build.
std::string fixture(const std::string& name) {
  return std::string(KESTOR_TEST_DATA_DIR) + "/velmodel/" + name;
}

// Loads a model while capturing what it prints.
VelModel loadCapturing(const std::string& path, std::string& printed) {
  std::ostringstream captured;
  // The old buffer must be put back before captured goes out of scope, or std::cout would keep
  // writing to a destroyed buffer.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  VelModel model(path);
  std::cout.rdbuf(old);
  printed = captured.str();
  return model;
}

}  // namespace

TEST(VelModel, LoadsPointsColoursDescriptorsAndFrames) {
  std::string printed;
  VelModel model = loadCapturing(fixture("good.yml"), printed);
  EXPECT_EQ(printed, "");

  const std::vector<cv::Point3d> points = {{0, 0, 0}, {2, 0, 0}, {4, 3, 0}};
  EXPECT_EQ(model.getAll3DPoints(), points);
  // The centre is the mean of the points: (0 + 2 + 4) / 3 = 2 and (0 + 0 + 3) / 3 = 1.
  EXPECT_EQ(model.getModelCenter(), cv::Point3d(2, 1, 0));
  // Truncated toward zero and kept in the byte range.
  const std::vector<cv::Vec3b> colors = {{255, 0, 12}, {10, 20, 30}, {255, 0, 7}};
  EXPECT_EQ(model.rgbColors, colors);

  ASSERT_EQ(model.levelDescriptors.size(), 2u);
  // Size is columns by rows, so this level has three descriptors of two values, as many rows as
  // there are points.
  EXPECT_EQ(model.getDescriptors(0).size(), cv::Size(2, 3));
  EXPECT_EQ(model.getDescriptors(0).type(), CV_32F);
  // The same data pointer means the getter shares the stored matrix instead of cloning it; writing
  // through the result would change the model.
  EXPECT_EQ(model.getDescriptors(0).data, model.levelDescriptors[0].data);
  EXPECT_EQ(model.getDescriptors(1).type(), CV_8U);
  // A level outside 0 to 1 gives an empty matrix, so callers can probe for levels without a range
  // check.
  EXPECT_TRUE(model.getDescriptors(-1).empty());
  EXPECT_TRUE(model.getDescriptors(2).empty());

  const std::vector<std::vector<int>> table = {{1, -1}, {-1, 1}, {0, 1}};
  EXPECT_EQ(model.imagesPoints, table);

  ASSERT_EQ(model.frames.size(), 2u);
  const ormo::com::FrameInfo& posed = model.frames[0];
  EXPECT_EQ(posed.id, 0);
  ASSERT_EQ(posed.keypoints.size(), 2u);  // flat layout
  EXPECT_EQ(posed.keypoints[1].pt, cv::Point2f(30, 40));
  EXPECT_EQ(posed.keypoints[1].octave, 2);
  EXPECT_EQ(posed.descriptors.size(), cv::Size(2, 2));
  EXPECT_TRUE(posed.hasPose);
  const cv::Mat R = (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
  EXPECT_EQ(cv::norm(posed.getR(), R, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(posed.getT(), cv::Mat(cv::Vec3d(1, 2, 3)), cv::NORM_INF), 0.0);

  const ormo::com::FrameInfo& unposed = model.frames[1];
  EXPECT_EQ(unposed.id, 1);
  ASSERT_EQ(unposed.keypoints.size(), 1u);  // nested layout
  EXPECT_EQ(unposed.keypoints[0].class_id, 3);
  // A frame lacking its translation counts as having no pose, and its rotation then reads as the
  // identity. Check hasPose, since the matrix alone can't tell the two apart.
  EXPECT_FALSE(unposed.hasPose) << "FrameT1 is missing";
  EXPECT_EQ(cv::norm(unposed.getR(), cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
}

TEST(VelModel, IncompleteFilesGiveWhatTheyHold) {
  struct Case {
    std::string name;
    std::string path;
    size_t points, colors, levels, frames;
    std::vector<std::vector<int>> table;
    cv::Point3d centre;
    bool prints;
  };
  // Absent files and files without keys load silently as an empty model, while content that can't
  // be parsed also prints a message. In the short file two points come with one colour, so equal
  // lengths of these lists can't be assumed.
  const Case cases[] = {
      {"missing file", fixture("no-such-file.yml"), 0, 0, 0, 0, {}, {0, 0, 0}, false},
      {"file without keys", fixture("empty.yml"), 0, 0, 0, 0, {}, {0, 0, 0}, false},
      {"zero-byte file", fixture("zero-bytes.yml"), 0, 0, 0, 0, {}, {0, 0, 0}, true},
      {"cut inside a matrix", fixture("truncated.yml"), 0, 0, 0, 0, {}, {0, 0, 0}, true},
      {"counts beyond the stored rows", fixture("short.yml"), 2, 1, 1, 3, {{1, -1}, {-1, 1}},
       {2, 3, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string printed;
    VelModel model = loadCapturing(c.path, printed);
    EXPECT_EQ(model.points3D.size(), c.points);
    EXPECT_EQ(model.rgbColors.size(), c.colors);
    EXPECT_EQ(model.levelDescriptors.size(), c.levels);
    EXPECT_EQ(model.frames.size(), c.frames);
    EXPECT_EQ(model.imagesPoints, c.table);
    EXPECT_EQ(model.getModelCenter(), c.centre);
    if (c.prints) {
      // rfind with position 0 only matches at the start, so this is a prefix test; the reason
      // after the colon is left open.
      EXPECT_EQ(printed.rfind("Can't read keyframe map " + c.path + ": ", 0), 0u) << printed;
      EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << "one line";
    } else {
      EXPECT_EQ(printed, "");
    }
    for (const ormo::com::FrameInfo& f : model.frames) {
      EXPECT_TRUE(f.keypoints.empty());
      EXPECT_FALSE(f.hasPose);
    }
  }
}

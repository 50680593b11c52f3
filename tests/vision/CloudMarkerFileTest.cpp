// The cloud-marker file: its layout, a write/read round trip, both list
// layouts, and files that must be refused without harm, through the reader
// and through the cloud tracker's load.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "vision/com/CloudMarkerFile.h"
#include "vision/track/CloudTracker.h"

namespace {

using ormo::com::CloudMarkerParameters;

using CoutCapture = kestor_test::ConsoleCapture;

// Common ground for the file tests. Every name goes through path() into the one folder held by
// scratch_, and since gtest builds a new fixture object for each test, that member is constructed
// anew each time. Writing and reading are split into two helpers so that a test can edit a marker
// as text between the two.
class CloudMarkerFile : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.file(name); }

  // Binary mode keeps line ends and zero bytes exactly as given. The temporary stream is destroyed
  // at the end of its statement, which flushes and closes the file before the returned path is
  // opened for reading.
  std::string writeText(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  // The empty braces stand for the end-of-stream iterator, so the whole file is taken, line ends
  // included. A file that cannot be opened gives an empty string.
  static std::string readText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  const kestor_test::TempFolder scratch_{"kestor_cloudmarker"};
};

// Filled row by row as doubles. The element type matters to the layout test, which looks for "dt:
// d" and can find it only in this matrix, as the descriptors there are floats.
cv::Mat cameraMatrix() { return (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, 510, 240, 0, 0, 1); }

// Frame blocks of the given sizes with random content and AKAZE-shaped descriptors.
CloudMarkerParameters randomMarker(const std::vector<int>& sizes, uint64_t seed) {
  // A fixed seed gives the same marker on each run of a build. The order in which the arguments of
  // one emplace_back are evaluated is left to the compiler, so tests compare against the returned
  // marker and never against literal random values.
  cv::RNG rng(seed);
  CloudMarkerParameters m;
  for (int n : sizes) {
    std::vector<cv::Point3_<float>> points, colours;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors(n, 64, CV_32F);
    if (n > 0) rng.fill(descriptors, cv::RNG::UNIFORM, -0.2, 0.2);
    for (int i = 0; i < n; ++i) {
      points.emplace_back(rng.uniform(-2.f, 2.f), rng.uniform(-2.f, 2.f), rng.uniform(0.5f, 4.f));
      colours.emplace_back(rng.uniform(0.f, 255.f), rng.uniform(0.f, 255.f), rng.uniform(0.f, 255.f));
      // The integer overload of uniform excludes its upper bound: octaves run from 0 to 4 and
      // class ids from -1 to 2, so the "no class" value -1 is covered as well.
      keypoints.emplace_back(rng.uniform(0.f, 640.f), rng.uniform(0.f, 480.f), rng.uniform(2.f, 40.f),
                             rng.uniform(0.f, 360.f), rng.uniform(0.f, 0.1f), rng.uniform(0, 5), rng.uniform(-1, 3));
    }
    m.framePoints.push_back(points);
    m.frameColors.push_back(colours);
    m.frameKeypoints.push_back(keypoints);
    // A block of no points still adds one entry to all four lists, here an empty Mat, so that
    // index i means the same block in each of them.
    m.frameDescriptors.push_back(n > 0 ? descriptors : cv::Mat());
    // The marker size counts points over all blocks, not blocks: sizes {5, 0, 3} give 8.
    m.markerSize += n;
  }
  return m;
}

// Values are compared exactly, so a field that loses precision on its way through the file fails.
// A size mismatch ends only this helper, not the calling test; it keeps the loop from indexing
// past the shorter list.
void expectSameKeypoints(const std::vector<cv::KeyPoint>& a, const std::vector<cv::KeyPoint>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].pt, b[k].pt);
    EXPECT_EQ(a[k].size, b[k].size);
    EXPECT_EQ(a[k].angle, b[k].angle);
    EXPECT_EQ(a[k].response, b[k].response);
    EXPECT_EQ(a[k].octave, b[k].octave);
    EXPECT_EQ(a[k].class_id, b[k].class_id);
  }
}

TEST_F(CloudMarkerFile, WrittenAndReadBackUnchanged) {
  // The empty block sits in the middle on purpose: if it were dropped, block 2 would move to index
  // 1 and the comparisons by index would fail.
  const CloudMarkerParameters written = randomMarker({5, 0, 3}, 17);
  ASSERT_TRUE(ormo::com::writeCloudMarkerFile(path("ovra_cloudMarker.yaml"), written, cameraMatrix()));

  CloudMarkerParameters read;
  std::string error;
  ASSERT_TRUE(ormo::com::readCloudMarkerFile(path("ovra_cloudMarker.yaml"), read, error)) << error;
  EXPECT_EQ(read.markerSize, 8);
  ASSERT_EQ(read.framePoints.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(read.framePoints[i], written.framePoints[i]);
    EXPECT_EQ(read.frameColors[i], written.frameColors[i]);
    expectSameKeypoints(read.frameKeypoints[i], written.frameKeypoints[i]);
    // The row counts must agree before the norm below, because cv::norm throws on matrices of
    // different size. For the empty block both counts are 0 and the norm is skipped.
    ASSERT_EQ(read.frameDescriptors[i].rows, written.frameDescriptors[i].rows);
    if (!written.frameDescriptors[i].empty()) {
      EXPECT_EQ(read.frameDescriptors[i].type(), CV_32F);
      // The infinity norm is the largest absolute difference of any element, so 0.0 demands that
      // every descriptor value comes back exactly.
      EXPECT_EQ(cv::norm(read.frameDescriptors[i], written.frameDescriptors[i], cv::NORM_INF), 0.0);
    }
  }
}

// The layout other readers rely on: keys in order, flat flow sequences.
TEST_F(CloudMarkerFile, LayoutIsFlatWithTheKeysInOrder) {
  // One block with one point, in values that are easy to find in the text. The outer braces list
  // the blocks, the next ones the points of a block, the innermost the coordinates.
  CloudMarkerParameters m;
  m.markerSize = 1;
  m.framePoints = {{{1.5f, -2.f, 3.f}}};
  m.frameColors = {{{10.f, 20.f, 200.f}}};
  m.frameKeypoints = {{cv::KeyPoint(4.f, 5.f, 6.f, 7.f, 0.5f, 2, -1)}};
  m.frameDescriptors = {cv::Mat(1, 64, CV_32F, cv::Scalar(0.25))};
  ASSERT_TRUE(ormo::com::writeCloudMarkerFile(path("m.yaml"), m, cameraMatrix()));
  const std::string text = readText(path("m.yaml"));

  const char* keys[] = {"FramesCount: 1", "MarkerSize: 1", "CamMatrix: !!opencv-matrix", "Points0: [",
                        "RGBColors0: [", "FrameKeypoints0: [", "FrameDescriptors0: !!opencv-matrix"};
  size_t at = 0;
  // Each search starts where the previous key was found, so a key that stands before its
  // predecessor is not found and the order is checked along with the presence.
  for (const char* key : keys) {
    const size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in order in\n" << text;
    at = found;
  }
  // \S* takes up whatever digits and exponent the writer prints after the point. The number must
  // follow the opening bracket directly, so a nested list, which has a second bracket there, does
  // not match.
  const std::regex flat(R"(Points0: \[ 1\.5\S*, -2\.\S*, 3\.\S* \])");
  EXPECT_TRUE(std::regex_search(text, flat)) << text;
  // The response 0.5 is expected in exponent form with mantissa 5, hence the pattern 5\. in fifth
  // place. Octave and class id must be plain integers without a point.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(FrameKeypoints0: \[ 4\.\S*, 5\.\S*, 6\.\S*, 7\.\S*, 5\.\S*, 2, -1 \])")))
      << text;
  EXPECT_NE(text.find("dt: d"), std::string::npos) << "camera matrix of doubles";
  EXPECT_NE(text.find("dt: f"), std::string::npos) << "descriptors as extracted";
}

TEST_F(CloudMarkerFile, NestedListsReadLikeFlatOnes) {
  // Written by hand with a list per point and per keypoint. It has no camera matrix and
  // descriptors of only 2 columns, so the reader has to accept both; the descriptor width is a
  // matter for the tracker.
  const std::string body =
      "%YAML:1.0\n---\nFramesCount: 1\nMarkerSize: 2\n"
      "Points0: [ [ 1., 2., 3. ], [ 4., 5., 6. ] ]\n"
      "RGBColors0: [ [ 7., 8., 9. ], [ 10., 11., 12. ] ]\n"
      "FrameKeypoints0: [ [ 1., 2., 3., 4., 0.5, 1, -1 ], [ 5., 6., 7., 8., 0.25, 2, 0 ] ]\n"
      "FrameDescriptors0: !!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: f\n   data: [ 0.5, 1., 1.5, 2. ]\n";
  CloudMarkerParameters read;
  std::string error;
  ASSERT_TRUE(ormo::com::readCloudMarkerFile(writeText("nested.yaml", body), read, error)) << error;
  EXPECT_EQ(read.markerSize, 2);
  // Exact comparison works here because these small whole numbers, like 0.5 and 0.25 in the
  // keypoints, have exact float values.
  EXPECT_EQ(read.framePoints[0], (std::vector<cv::Point3_<float>>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(read.frameColors[0], (std::vector<cv::Point3_<float>>{{7, 8, 9}, {10, 11, 12}}));
  expectSameKeypoints(read.frameKeypoints[0],
                      {cv::KeyPoint(1, 2, 3, 4, 0.5f, 1, -1), cv::KeyPoint(5, 6, 7, 8, 0.25f, 2, 0)});
  // The data are stored row by row, so element (1, 1) of the 2 x 2 matrix is the fourth number, 2.
  EXPECT_EQ(read.frameDescriptors[0].at<float>(1, 1), 2.f);
}

// One block of two points, written by the writer; the cases below edit it.
std::string validText(const std::string& file) {
  // The file stays on disk after the text is returned, and the refusal test later loads it as its
  // good file. EXPECT is used since ASSERT cannot stand in a function that returns a value.
  CloudMarkerParameters m = randomMarker({2}, 5);
  EXPECT_TRUE(ormo::com::writeCloudMarkerFile(file, m, cameraMatrix()));
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A list node of the file (up to its closing bracket) replaced.
std::string withNode(const std::string& text, const std::string& key, const std::string& node) {
  // The pattern runs to the first closing bracket, across line breaks too, so it suits only the
  // flat lists of the writer. If the key does not occur, the text comes back unchanged.
  return std::regex_replace(text, std::regex(key + R"(: \[[^\]]*\])"), key + ": " + node);
}

// The search text is a regular expression and every match is replaced. "rows: 2" and "dt: f" still
// hit the descriptors alone, because the camera matrix has 3 rows and doubles.
std::string with(const std::string& text, const std::string& from, const std::string& to) {
  return std::regex_replace(text, std::regex(from), to);
}

// Every case is refused with a reason, by the reader and by the tracker's
// load: the tracker stays without a marker and still takes a good file.
TEST_F(CloudMarkerFile, MalformedAndHostileFilesAreRefused) {
  const std::string good = validText(path("good.yaml"));
  const std::string sixNumbers = "[ 1., 2., 3., 4., 5., 6. ]";
  struct Case {
    std::string name;
    std::string text;
  };
  // Where possible a case has just one fault. The mixed layout still adds up to six numbers,
  // enough for two points, and the octave case has 14 numbers, two keypoints of 7. 1e300 is a
  // finite double but exceeds the float range, and 1e20 exceeds int. The bytes of "not YAML" need
  // their length of 16 spelled out, since a plain literal would end at its first zero byte.
  const Case cases[] = {
      {"zero bytes", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"not YAML", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"root is a sequence", "%YAML:1.0\n---\n- 1\n- 2\n"},
      {"FramesCount missing", with(good, "FramesCount: 1\n", "")},
      {"FramesCount a string", with(good, "FramesCount: 1", "FramesCount: one")},
      {"FramesCount a real", with(good, "FramesCount: 1", "FramesCount: 1.5")},
      {"FramesCount negative", with(good, "FramesCount: 1", "FramesCount: -1")},
      {"FramesCount huge", with(good, "FramesCount: 1", "FramesCount: 2147483647")},
      {"FramesCount beyond the blocks", with(good, "FramesCount: 1", "FramesCount: 2")},
      {"Points missing", with(good, R"(Points0: \[[^\]]*\]\n)", "")},
      {"descriptors missing", with(good, R"(FrameDescriptors0:[\s\S]*$)", "")},
      {"Points a string", withNode(good, "Points0", "hello")},
      {"Points a mapping", withNode(good, "Points0", "{ x: 1 }")},
      {"Points not three per point", withNode(good, "Points0", "[ 1., 2., 3., 4., 5. ]")},
      {"Points holding a string", withNode(good, "Points0", "[ 1., 2., 3., 4., five, 6. ]")},
      {"Points nested with two numbers", withNode(good, "Points0", "[ [ 1., 2. ], [ 3., 4., 5. ] ]")},
      {"Points mixing layouts", withNode(good, "Points0", "[ [ 1., 2., 3. ], 4., 5., 6. ]")},
      {"Points not a number", withNode(good, "Points0", "[ 1., .nan, 3., 4., 5., 6. ]")},
      {"Points infinite", withNode(good, "Points0", "[ 1., .inf, 3., 4., 5., 6. ]")},
      {"Points beyond float", withNode(good, "Points0", "[ 1., 1e300, 3., 4., 5., 6. ]")},
      {"one colour for two points", withNode(good, "RGBColors0", "[ 1., 2., 3. ]")},
      {"one keypoint for two points", withNode(good, "FrameKeypoints0", "[ 1., 2., 3., 4., 0.5, 1, -1 ]")},
      {"keypoint octave beyond int",
       withNode(good, "FrameKeypoints0", "[ 1., 2., 3., 4., 0.5, 1e20, -1, 1., 2., 3., 4., 0.5, 1, -1 ]")},
      {"one descriptor row for two points", with(good, "rows: 2", "rows: 1")},
      {"descriptor rows beyond the data", with(good, "rows: 2", "rows: 1000000000")},
      {"descriptor rows negative", with(good, "rows: 2", "rows: -2")},
      {"descriptor element type unknown", with(good, "dt: f", "dt: zz")},
      {"descriptors a sequence", with(good, R"(FrameDescriptors0:[\s\S]*$)", "FrameDescriptors0: " + sixNumbers + "\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the edits themselves: a pattern that matches nothing would leave a valid file and
    // make the case meaningless.
    ASSERT_NE(c.text, good) << "the case edits the file";
    const std::string file = writeText("case.yaml", c.text);
    CloudMarkerParameters read;
    std::string error;
    EXPECT_FALSE(ormo::com::readCloudMarkerFile(file, read, error));
    EXPECT_FALSE(error.empty());
    // Refusal must leave no blocks behind, even when the fault comes late in the file, as with the
    // descriptors.
    EXPECT_TRUE(read.framePoints.empty());

    ormo::slam::CloudTracker tracker(cameraMatrix(), cv::Mat());
    CoutCapture out;
    EXPECT_FALSE(tracker.init(file, cv::Mat()));
    // The message must name the file and be followed by a colon; the wording of the reason is left
    // open.
    EXPECT_NE(out.text().find("Can't load cloud marker " + file + ": "), std::string::npos) << out.text();
    EXPECT_FALSE(tracker.m_initialized);
    EXPECT_TRUE(tracker.m_markerWorldPoints.empty());
    // The same tracker then takes the valid file, which shows that the refused load did not count
    // as its one marker.
    EXPECT_TRUE(tracker.init(path("good.yaml"), cv::Mat()));
    EXPECT_EQ(tracker.m_markerWorldPoints.size(), 2u);
  }
}

// Files the reader accepts but the cloud tracker cannot track with.
TEST_F(CloudMarkerFile, TrackerRefusesMarkersItCannotMatch) {
  struct Case {
    std::string name;
    std::vector<cv::Mat> descriptors;  // per block of 2 points; empty list: no block
  };
  const Case cases[] = {
      {"binary descriptors", {cv::Mat(2, 32, CV_8U, cv::Scalar(7))}},
      {"64 doubles", {cv::Mat(2, 64, CV_64F, cv::Scalar(0.1))}},
      {"61 floats", {cv::Mat(2, 61, CV_32F, cv::Scalar(0.1))}},
      {"no marker point", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parentheses select the count-and-value constructor: one descriptor matrix gives one
    // block of 2 points, an empty list gives no block at all.
    CloudMarkerParameters m = randomMarker(std::vector<int>(c.descriptors.size(), 2), 9);
    // The replacements keep 2 rows to match the 2 points, so the file is consistent and the writer
    // and reader accept it. Only the element type or the width of 64 is left for the tracker to
    // object to.
    m.frameDescriptors = c.descriptors;
    ASSERT_TRUE(ormo::com::writeCloudMarkerFile(path("m.yaml"), m, cameraMatrix()));
    ormo::slam::CloudTracker tracker(cameraMatrix(), cv::Mat());
    CoutCapture out;
    EXPECT_FALSE(tracker.init(path("m.yaml"), cv::Mat()));
    EXPECT_FALSE(tracker.m_initialized);
  }
  ormo::slam::CloudTracker tracker(cameraMatrix(), cv::Mat());
  CoutCapture out;
  EXPECT_FALSE(tracker.init(path("missing.yaml"), cv::Mat()));
  EXPECT_FALSE(tracker.m_initialized);
}

TEST_F(CloudMarkerFile, TrackerInstallsTheBlocksAsOneMarker) {
  // The empty block in the middle must add nothing: 4 + 0 + 3 points become one list of 7.
  const CloudMarkerParameters m = randomMarker({4, 0, 3}, 23);
  ASSERT_TRUE(ormo::com::writeCloudMarkerFile(path("ovra_cloudMarker.yaml"), m, cameraMatrix()));
  ormo::slam::CloudTracker tracker(cameraMatrix(), cv::Mat());
  ASSERT_TRUE(tracker.init(path("ovra_cloudMarker.yaml"), cv::Mat()));

  ASSERT_EQ(tracker.m_markerWorldPoints.size(), 7u);
  ASSERT_EQ(tracker.m_markerColors.size(), 7u);
  ASSERT_EQ(tracker.m_markerFrame->keypoints.size(), 7u);
  ASSERT_EQ(tracker.m_markerFrame->descriptors.rows, 7);
  size_t k = 0;
  // k runs on across the blocks while i starts again, so the first point of block 2 is expected at
  // k = 4.
  for (size_t block : {0u, 2u})
    for (size_t i = 0; i < m.framePoints[block].size(); ++i, ++k) {
      const cv::Point3_<float>& p = m.framePoints[block][i];
      EXPECT_EQ(tracker.m_markerWorldPoints[k], cv::Point3_<double>(p.x, p.y, p.z));
      EXPECT_EQ(tracker.m_markerColors[k], m.frameColors[block][i]);
      EXPECT_EQ(tracker.m_markerFrame->keypoints[k].pt, m.frameKeypoints[block][i].pt);
      EXPECT_EQ(cv::norm(tracker.m_markerFrame->descriptors.row(static_cast<int>(k)),
                         m.frameDescriptors[block].row(static_cast<int>(i)), cv::NORM_INF),
                0.0);
    }
  // The centre stays at the origin and is not the mean of the points, whose z values all lie at
  // 0.5 or above.
  EXPECT_EQ(tracker.m_cloudCenter, cv::Point3_<float>(0, 0, 0));
  // Loading sets no pose, so rotation and translation are still empty. The empty initial rotation
  // passed to init reads back as the identity.
  EXPECT_TRUE(tracker.getR().empty());
  EXPECT_TRUE(tracker.getT().empty());
  EXPECT_EQ(cv::norm(tracker.getInitR(), cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
  EXPECT_EQ(tracker.m_overallCacheWorldPoints, tracker.m_markerWorldPoints);

  // A tracker takes one marker: a second load changes nothing.
  ASSERT_TRUE(ormo::com::writeCloudMarkerFile(path("other.yaml"), randomMarker({2}, 1), cameraMatrix()));
  // The result is true although nothing is installed, so callers cannot take it as proof that this
  // file was loaded. The count stays 7, neither 2 nor 9.
  EXPECT_TRUE(tracker.init(path("other.yaml"), cv::Mat()));
  EXPECT_EQ(tracker.m_markerWorldPoints.size(), 7u);
}

}  // namespace

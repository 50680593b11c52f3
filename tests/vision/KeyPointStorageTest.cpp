/*
 * Round-trips keypoints through OpenCV's file storage and checks that one reader handles two
 * layouts: a sequence per keypoint, as OpenCV writes them, and a single flat run of numbers.
 * Everything happens in memory, in YAML, XML and JSON. Hand-written YAML then covers missing,
 * truncated and malformed lists, where the reader returns the complete keypoints and drops the
 * remainder.
 */
#include "vision/com/KeyPointStorage.h"

#include <gtest/gtest.h>

#include <string>

using ormo::com::readKeyPoints;

namespace {

std::vector<cv::KeyPoint> sampleKeyPoints() {
  // The fractions are sums of powers of two, so they survive the trip through text and can be
  // compared exactly. The -1 values check that negative fields come back too.
  return {cv::KeyPoint(1.5f, 2.25f, 7.0f, 90.0f, 0.125f, 2, -1),
          cv::KeyPoint(640.0f, 0.5f, 3.0f, -1.0f, 0.0f, 0, 17)};
}

void expectSame(const std::vector<cv::KeyPoint>& got, const std::vector<cv::KeyPoint>& want,
                const std::string& name) {
  // A size mismatch leaves this helper at once, so the loop cannot index past the end of the
  // shorter list.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].pt, want[i].pt) << name << " keypoint " << i;
    EXPECT_EQ(got[i].size, want[i].size) << name << " keypoint " << i;
    EXPECT_EQ(got[i].angle, want[i].angle) << name << " keypoint " << i;
    EXPECT_EQ(got[i].response, want[i].response) << name << " keypoint " << i;
    EXPECT_EQ(got[i].octave, want[i].octave) << name << " keypoint " << i;
    EXPECT_EQ(got[i].class_id, want[i].class_id) << name << " keypoint " << i;
  }
}

cv::FileStorage readText(const std::string& text) {
  // With MEMORY the string is the content itself and not a file name.
  return cv::FileStorage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
}

}  // namespace

TEST(KeyPointStorage, ReadsWhatOpenCVAndTheFlatWriterWrite) {
  for (const char* format : {".yml", ".xml", ".json"}) {
    // For in-memory writing the name serves just to select the format by its extension.
    cv::FileStorage out(format, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    out << "Nested" << sampleKeyPoints();
    ormo::com::writeKeyPointsFlat(out, "Flat", sampleKeyPoints());
    ormo::com::writeKeyPointsFlat(out, "None", {});
    // Finishes the document and closes the storage; the text is complete only after this call.
    const std::string text = out.releaseAndGetString();

    cv::FileStorage in = readText(text);
    expectSame(readKeyPoints(in["Nested"]), sampleKeyPoints(), std::string(format) + " nested");
    expectSame(readKeyPoints(in["Flat"]), sampleKeyPoints(), std::string(format) + " flat");
    EXPECT_TRUE(readKeyPoints(in["None"]).empty()) << format;
  }
}

TEST(KeyPointStorage, FlatWriterWritesOneSequenceOfSevenNumbersPerKeyPoint) {
  cv::FileStorage out(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  ormo::com::writeKeyPointsFlat(out, "FrameKeypoints0", sampleKeyPoints());
  cv::FileStorage in = readText(out.releaseAndGetString());
  const cv::FileNode node = in["FrameKeypoints0"];
  ASSERT_TRUE(node.isSeq());
  // Two keypoints of seven numbers each: x, y, size, angle, response, octave, class id. Entries 12
  // and 13 are therefore the octave and class id of the second keypoint.
  ASSERT_EQ(node.size(), 14u);
  for (size_t i = 0; i < node.size(); ++i) EXPECT_FALSE(node[i].isSeq()) << "entry " << i;
  EXPECT_EQ(static_cast<int>(node[12]), 0);
  EXPECT_EQ(static_cast<int>(node[13]), 17);
}

TEST(KeyPointStorage, IncompleteOrMissingListsGiveWhatIsWhole) {
  struct Case {
    std::string name;
    std::string yaml;
    size_t expected;
  };
  // Nine flat numbers hold one keypoint of seven, and the two left over are ignored. A nested
  // entry with three numbers is skipped without stopping the read, so the full entry after it
  // still counts.
  const Case cases[] = {
      {"missing key", "%YAML:1.0\nOther: 1\n", 0},
      {"scalar instead of a list", "%YAML:1.0\nK: 3\n", 0},
      {"flat list with a cut last keypoint", "%YAML:1.0\nK: [1, 2, 3, 4, 5, 6, 7, 8, 9]\n", 1},
      {"nested entry too short", "%YAML:1.0\nK: [[1, 2, 3], [1, 2, 3, 4, 5, 6, 7]]\n", 1},
      {"empty list", "%YAML:1.0\nK: []\n", 0},
  };
  for (const Case& c : cases) {
    cv::FileStorage in = readText(c.yaml);
    EXPECT_EQ(readKeyPoints(in["K"]).size(), c.expected) << c.name;
  }
}

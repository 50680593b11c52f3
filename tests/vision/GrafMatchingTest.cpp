#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "MatcherTestSupport.h"
#include "vision/com/FrameInfo.h"
#include "vision/match/AkazeMatcher.h"

namespace {

using matcher_test::coordinatorSetUp;
using ormo::com::FrameInfo;
using ormo::match::AkazeMatcher;

const std::string kSamples = KESTOR_OPENCV_SAMPLES_DIR;

// A marker image as the coordinator installs it: the smaller side brought down to 500 pixels.
cv::Mat markerSized(const cv::Mat& image) {
  const int s = std::min(image.cols, image.rows);
  if (s <= 500) return image;
  const double f = 500.0 / s;
  cv::Mat out;
  cv::resize(image, out, cv::Size(static_cast<int>(image.cols * f), static_cast<int>(image.rows * f)), 0, 0,
             cv::INTER_LINEAR);
  return out;
}

// The marker's features as the marker set-up extracts them (CLAHE, pyramid
// on), with the index at which each pyramid level's keypoints start (levels
// are appended in order, so extracting with one level more adds that level).
void markerFeatures(AkazeMatcher& m, const cv::Mat& marker, FrameInfo& record, std::vector<std::size_t>& levelStart) {
  const int levels = m.m_iPyramidsLevels;
  for (int l = 1; l <= levels; ++l) {
    levelStart.push_back(record.keypoints.size());
    m.setIPyramidsLevels(l);
    record = FrameInfo(marker);
    m.processOneFrameWithCLAHE(record, true);
  }
}

TEST(GrafMatchingTest, CoordinatorSettingsMatchTheGroundTruthHomography) {
  cv::Mat graf1 = cv::imread(kSamples + "/graf1.png", cv::IMREAD_COLOR);
  cv::Mat graf3 = cv::imread(kSamples + "/graf3.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(graf1.empty());
  ASSERT_FALSE(graf3.empty());
  // Frames reach the matchers in RGB order.
  cv::cvtColor(graf1, graf1, cv::COLOR_BGR2RGB);
  cv::cvtColor(graf3, graf3, cv::COLOR_BGR2RGB);
  cv::FileStorage fs(kSamples + "/H1to3p.xml", cv::FileStorage::READ);
  ASSERT_TRUE(fs.isOpened());
  cv::Mat H;
  fs.getFirstTopLevelNode() >> H;
  ASSERT_EQ(H.size(), cv::Size(3, 3));

  AkazeMatcher m;
  coordinatorSetUp(m);
  const cv::Mat marker = markerSized(graf1);
  ASSERT_EQ(marker.size(), cv::Size(625, 500));
  FrameInfo markerRecord;
  std::vector<std::size_t> levelStart;
  markerFeatures(m, marker, markerRecord, levelStart);
  ASSERT_EQ(markerRecord.descriptors.rows, static_cast<int>(markerRecord.keypoints.size()));

  // The camera frame: CLAHE, one level, matched against the marker (frame as query).
  FrameInfo frame(graf3);
  m.processOneFrameWithCLAHE(frame, false);
  std::vector<cv::DMatch> matches;
  m.match(frame.keypoints, frame.descriptors, markerRecord.descriptors, markerRecord.keypoints, matches);

  const double toGraf1x = static_cast<double>(graf1.cols) / marker.cols;
  const double toGraf1y = static_cast<double>(graf1.rows) / marker.rows;
  std::vector<int> perLevel(levelStart.size(), 0), agreeingPerLevel(levelStart.size(), 0);
  int agreeing = 0, roughlyAgreeing = 0;
  for (const cv::DMatch& match : matches) {
    const cv::Point2f pm = markerRecord.keypoints[match.trainIdx].pt;
    const cv::Vec3d p1((pm.x + 0.5) * toGraf1x - 0.5, (pm.y + 0.5) * toGraf1y - 0.5, 1.0);
    const cv::Mat q = H * cv::Mat(p1);
    const cv::Point2d expected(q.at<double>(0) / q.at<double>(2), q.at<double>(1) / q.at<double>(2));
    const cv::Point2f seen = frame.keypoints[match.queryIdx].pt;
    const double error = cv::norm(cv::Point2d(seen) - expected);
    const bool agrees = error < 3.0;
    agreeing += agrees;
    roughlyAgreeing += error < 6.0;
    std::size_t level = levelStart.size() - 1;
    while (static_cast<std::size_t>(match.trainIdx) < levelStart[level]) --level;
    ++perLevel[level];
    agreeingPerLevel[level] += agrees;
  }
  std::cout << "graf1 -> graf3: marker " << markerRecord.keypoints.size() << " keypoints, frame "
            << frame.keypoints.size() << " keypoints, " << matches.size() << " matches, " << agreeing
            << " within 3 px of the ground truth, " << roughlyAgreeing << " within 6 px\n";
  for (std::size_t l = 0; l < perLevel.size(); ++l)
    std::cout << "  marker level " << l << ": " << agreeingPerLevel[l] << " of " << perLevel[l] << "\n";

  // The rest are mostly keypoints of coarse AKAZE octaves, whose positions
  // are a few pixels loose under the strong viewpoint change, plus a few
  // false matches that the permissive ratio lets through.
  ASSERT_GE(matches.size(), 100u);
  EXPECT_GE(agreeing, 0.7 * matches.size());
  EXPECT_GE(roughlyAgreeing, 0.85 * matches.size());
  // Marker keypoints of the coarser pyramid levels land where the homography puts them.
  for (std::size_t l = 1; l < perLevel.size(); ++l) {
    if (perLevel[l] >= 10) {
      EXPECT_GE(agreeingPerLevel[l], 0.6 * perLevel[l]) << "level " << l;
    }
  }
}

}  // namespace

// The scanner's keyframe hand-off: points of every depth pixel into the
// record and the reconstruction's source cloud, and the record's visibility.
#include <gtest/gtest.h>

#include <vector>

#include "Reconstruction/src/Reconstructor.h"
#include "support/ConsoleCapture.h"
#include "slam/scanner/VelScanner.h"

namespace {

// A 2 x 3 keyframe at identity pose whose depth map holds `depths` (row by
// row, -1 = no point), with the camera f = 100, c = (1, 0.5).
ormo::com::KeyFrameRAWData keyframe(const std::vector<float>& depths, std::vector<float>& rgb) {
  ormo::com::KeyFrameRAWData record;
  record.rows = 2;
  record.cols = 3;
  // Two rows of three pixels with three channels make 18 floats. The record keeps a raw pointer to
  // them, so the caller owns the buffer and must keep it alive while the record is scanned.
  rgb.assign(18, 0.5f);
  record.rgb = rgb.data();
  // Inverse intrinsics in the order 1/fx, 1/fy, -cx/fx, -cy/fy: pixel (u, v) has the ray (0.01 u -
  // 0.01, 0.01 v - 0.005, 1).
  record.lens = {1.0f / 100, 1.0f / 100, -1.0f / 100, -0.5f / 100};
  // The inner cv::Mat merely wraps the vector's memory, and the tests pass a temporary vector, so
  // the clone gives the record its own storage.
  record.depthMap = cv::Mat(2, 3, CV_32F, const_cast<float*>(depths.data())).clone();
  // One colour per valid depth, in row order, so colour k belongs to point k. The colour encodes
  // the depth: 6 gives (6, 12, 18).
  for (float d : depths)
    if (d > 0) record.pointColors.emplace_back(d, 2 * d, 3 * d);
  return record;
}

TEST(VelScanner, KeyframePointsReachTheRecordAndTheSourceCloud) {
  velan::scanner::VelScanner scanner((cv::Mat_<double>(3, 3) << 100, 0, 1, 0, 100, 0.5, 0, 0, 1));
  Reconstructor reconstructor;
  std::vector<float> rgb;
  ASSERT_TRUE(scanner.scanKeyFrame(&reconstructor, keyframe({2, -1, 4, -1, 1, -1}, rgb), true));
  ASSERT_TRUE(scanner.scanKeyFrame(&reconstructor, keyframe({-1, -1, -1, -1, -1, -1}, rgb), true));
  ASSERT_TRUE(scanner.scanKeyFrame(&reconstructor, keyframe({-1, 5, -1, 6, -1, -1}, rgb), true));

  const ormo::com::ReconstructionParameters& record = scanner.getReconstructionParameters();
  EXPECT_EQ(record.framesCount, 3);
  // The second keyframe has no valid depth but still counts as a frame, with zero points.
  EXPECT_EQ(record.pointsPerFrame, (std::vector<int>{3, 0, 2}));
  EXPECT_EQ(record.pointsCount, 5);
  ASSERT_EQ(record.points.size(), 5u);
  // Pixel (2, 0) at depth 4: 4 * ((2 - 1) / 100, (0 - 0.5) / 100, 1).
  EXPECT_NEAR(record.points[1].x, 0.04f, 1e-6);
  EXPECT_NEAR(record.points[1].y, -0.02f, 1e-6);
  EXPECT_NEAR(record.points[1].z, 4.0f, 1e-6);
  EXPECT_EQ(record.colors[4], cv::Point3f(6, 12, 18));
  // One row per point and one column per keyframe: 1 where the point came from that keyframe, -1
  // elsewhere. The middle column is -1 throughout.
  const cv::Mat expected = (cv::Mat_<float>(5, 3) << 1, -1, -1, 1, -1, -1, 1, -1, -1, -1, -1, 1, -1, -1, 1);
  EXPECT_TRUE(record.ptImgIdx.empty()) << "no matrix of every point against every keyframe is held";
  const cv::Mat visibility = record.visibility();
  ASSERT_EQ(visibility.type(), CV_32F);
  ASSERT_EQ(visibility.size(), expected.size());
  EXPECT_EQ(cv::norm(visibility, expected, cv::NORM_INF), 0);

  const ModelObj& model = reconstructor.getModel();
  ASSERT_EQ(model.sourceCount, 5u);
  // Index 3 is the third keyframe's first point, after 3 + 0 earlier ones: depth 5, green 2 * 5 =
  // 10.
  EXPECT_EQ(model.sourcePoints[3].z, 5.0f);
  EXPECT_EQ(model.sourceColors[3].y, 10.0f);
}

TEST(VelScanner, AnEmptyKeyframeIsNotRecorded) {
  velan::scanner::VelScanner scanner((cv::Mat_<double>(3, 3) << 100, 0, 1, 0, 100, 0.5, 0, 0, 1));
  Reconstructor reconstructor;
  ormo::com::KeyFrameRAWData record;
  record.rows = 0;
  record.cols = 0;
  record.rgb = nullptr;
  kestor_test::ConsoleCapture capture;
  EXPECT_FALSE(scanner.scanKeyFrame(&reconstructor, record, true));
  EXPECT_EQ(capture.text(), "keyframe is empty\n");
  EXPECT_EQ(scanner.getReconstructionParameters().framesCount, 0);
  EXPECT_EQ(reconstructor.getModel().sourceCount, 0u);
}

}  // namespace

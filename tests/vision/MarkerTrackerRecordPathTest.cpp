// The tracker's record-driven tracking and the growth of a marker from posed
// frames (operations offered besides the marker search).
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "support/ConsoleCapture.h"
#include "MarkerTrackingSupport.h"

namespace {

using namespace marker_test;

TEST(MarkerTrackerRecordPath, WholeImageTrackingPosesTheRecord) {
  const cv::Mat picture = samplePicture("graf1.png", 480);
  ASSERT_FALSE(picture.empty());
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);
  auto tracker = imageMarkerTracker(rgbOf(picture), camera.cameraMatrix());
  ASSERT_TRUE(tracker);
  const Eigen::Isometry3d truth = markerPose(15, 10, 20, {0.0, 0.02, 1.3});
  cv::Mat frame = renderMarker(picture, truth, camera);

  kestor_test::ConsoleCapture out;
  ASSERT_TRUE(tracker->trackFeatures(frame, cv::Mat::eye(3, 3, CV_64F)));
  EXPECT_EQ(out.text().rfind("finding Pose: ", 0), 0u) << out.text();
  EXPECT_EQ(tracker->m_currentFrame->id, 1);
  EXPECT_LT(rotationErrorDegrees(toEigen3(tracker->getR()), truth.linear()), 1.0);

  // The record's pose is the solved one; the matched keypoints lie on the
  // marker, so their mean does too.
  ormo::com::FrameInfo& record = *tracker->m_currentFrame;
  EXPECT_EQ(cv::norm(record.getR(), tracker->getR(), cv::NORM_INF), 0.0);
  cv::Point2f centre(-1, -1);
  tracker->getMarkerCenter(centre);
  std::vector<cv::Point3d> corners = {{-0.5, -0.4, 0}, {0.5, -0.4, 0}, {0.5, 0.4, 0}, {-0.5, 0.4, 0}};
  std::vector<cv::Point2d> projected;
  cv::Mat rvec;
  cv::Rodrigues(tracker->getR(), rvec);
  cv::projectPoints(corners, rvec, tracker->getT(), camera.cameraMatrix(), cv::noArray(), projected);
  std::vector<cv::Point2f> quad(projected.begin(), projected.end());
  EXPECT_GT(cv::pointPolygonTest(quad, centre, false), 0) << centre;
  std::vector<cv::KeyPoint> matched;
  tracker->getKeyPointsMatchingResult(matched);
  EXPECT_GE(matched.size(), 20u);
}

TEST(MarkerTrackerRecordPath, PosedFrameKeypointsJoinTheMarkerOnItsPlane) {
  const cv::Mat K = (cv::Mat_<double>(3, 3) << 600, 0, 320, 0, 600, 240, 0, 0, 1);
  ormo::slam::Tracker tracker(K, cv::Mat());
  // A marker of 590 points, four of them in the recent-match cache.
  for (int i = 0; i < 590; ++i) {
    tracker.m_markerWorldPoints.emplace_back(i * 0.001, 0, 0);
    tracker.m_markerFrame->keypoints.emplace_back(static_cast<float>(i), 0.f, 3.f);
    tracker.m_markerFrame->descriptors.push_back(static_cast<float>(i));
  }
  for (int i : {5, 15, 40, 100}) {
    tracker.m_cacheMarkerIndices.push_back(i);
    tracker.m_cacheKeypoints.emplace_back(0.f, 0.f, 1.f);
    tracker.m_cacheDescriptors.push_back(static_cast<float>(i));
  }

  // A posed frame whose 30 keypoints see known points of the plane z = 0.
  const cv::Vec3d rvec(0.3, -0.2, 0.1), tvec(0.1, -0.05, 2.0);
  cv::Mat R;
  cv::Rodrigues(rvec, R);
  std::vector<cv::Point3d> plane;
  for (int i = 0; i < 30; ++i) plane.emplace_back((i % 6) * 0.15 - 0.4, (i / 6) * 0.18 - 0.35, 0);
  std::vector<cv::Point2d> pixels;
  cv::projectPoints(plane, rvec, tvec, K, cv::noArray(), pixels);
  ormo::com::FrameInfo frame(cv::Mat(480, 640, CV_8UC1, cv::Scalar(0)));
  for (int i = 0; i < 30; ++i) {
    frame.keypoints.emplace_back(cv::Point2f(pixels[i]), 3.f);
    frame.descriptors.push_back(1000.f + i);
  }
  frame.setP(R, cv::Mat(tvec));

  tracker.enlargeCachedCloud(frame);

  // 620 entries, of which the 20 oldest are dropped.
  ASSERT_EQ(tracker.m_markerWorldPoints.size(), 600u);
  ASSERT_EQ(tracker.m_markerFrame->keypoints.size(), 600u);
  ASSERT_EQ(tracker.m_markerFrame->descriptors.rows, 600);
  EXPECT_EQ(tracker.m_markerFrame->descriptors.at<float>(0, 0), 20.f);
  for (int i = 0; i < 30; ++i) {
    EXPECT_LT(cv::norm(tracker.m_markerWorldPoints[570 + i] - plane[i]), 1e-6) << "keypoint " << i;
    EXPECT_EQ(tracker.m_markerFrame->descriptors.at<float>(570 + i, 0), 1000.f + i);
  }
  // Cached points keep pointing at the same marker points; dropped ones leave the cache.
  ASSERT_EQ(tracker.m_cacheMarkerIndices.size(), 2u);  // 5 and 15 were dropped
  for (size_t e = 0; e < 2; ++e)
    EXPECT_EQ(tracker.m_markerFrame->descriptors.at<float>(tracker.m_cacheMarkerIndices[e], 0),
              tracker.m_cacheDescriptors.at<float>(static_cast<int>(e), 0));

  // The overall cache keeps everything; restoring it keeps its newest 500.
  EXPECT_EQ(tracker.m_overallCacheWorldPoints.size(), 30u);
  tracker.initOverallCache();
  tracker.fetchFromOverallToCache();
  EXPECT_EQ(tracker.m_markerWorldPoints.size(), 500u);
  EXPECT_EQ(tracker.m_markerFrame->descriptors.at<float>(499, 0), 1029.f);
  EXPECT_TRUE(tracker.m_cacheMarkerIndices.empty());
}

}  // namespace

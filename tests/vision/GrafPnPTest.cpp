// The marker pose on a real photo pair: graf1 is the marker, graf3 the frame,
// H1to3p.xml the ground-truth homography between them.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "vision/com/MarkerPoints.h"
#include "vision/match/AkazeMatcher.h"
#include "vision/track/MarkerTuning.h"
#include "vision/track/PnPRANSACSolver.h"

namespace {

const std::string kSamples = KESTOR_OPENCV_SAMPLES_DIR;

// The AKAZE matcher as the coordinator tunes it for every marker.
cv::Ptr<ormo::match::AkazeMatcher> coordinatorMatcher() {
  auto m = cv::makePtr<ormo::match::AkazeMatcher>();
  ormo::slam::applyMarkerTuning(*m);
  return m;
}

cv::Point2d mapped(const cv::Matx33d& H, cv::Point2d p) {
  const cv::Vec3d q = H * cv::Vec3d(p.x, p.y, 1.0);
  return {q[0] / q[2], q[1] / q[2]};
}

// S maps a marker pixel to its marker-plane point (x, y, 1): centred on the
// image, the longer side spanning 1.
cv::Matx33d markerPlaneFromPixel(cv::Size size) {
  const double s = std::max(size.width, size.height);
  return {1 / s, 0, -size.width / 2.0 / s, 0, 1 / s, -size.height / 2.0 / s, 0, 0, 1};
}

// A pinhole camera K = [f 0 cx; 0 f cy; 0 0 1] for which the plane-to-image
// homography G = H S^-1 is a planar pose, G ~ K [r1 r2 t]: its first two
// columns g1, g2 satisfy g1' w g2 = 0 and g1' w g1 = g2' w g2 with
// w ~ [1 0 -cx; 0 1 -cy; -cx -cy c], c = f^2 + cx^2 + cy^2. Both equations are
// linear in (cx, c) once cy is chosen.
cv::Matx33d cameraConsistentWith(const cv::Matx33d& H, cv::Size markerSize, double cy) {
  const cv::Matx33d G = H * markerPlaneFromPixel(markerSize).inv();
  const cv::Vec3d a(G(0, 0), G(1, 0), G(2, 0)), b(G(0, 1), G(1, 1), G(2, 1));
  const cv::Matx22d A(-(a[0] * b[2] + a[2] * b[0]), a[2] * b[2],
                      -2 * (a[0] * a[2] - b[0] * b[2]), a[2] * a[2] - b[2] * b[2]);
  const cv::Vec2d r(-(a[0] * b[0] + a[1] * b[1]) + cy * (a[1] * b[2] + a[2] * b[1]),
                    -(a[0] * a[0] + a[1] * a[1] - b[0] * b[0] - b[1] * b[1]) +
                        2 * cy * (a[1] * a[2] - b[1] * b[2]));
  const cv::Vec2d x = A.inv() * r;
  const double cx = x[0], f = std::sqrt(x[1] - cx * cx - cy * cy);
  return {f, 0, cx, 0, f, cy, 0, 0, 1};
}

}  // namespace

TEST(GrafMarkerPose, PnPOnAkazeMatchesReproducesTheGroundTruthHomography) {
  cv::Mat marker = cv::imread(kSamples + "/graf1.png", cv::IMREAD_COLOR);
  cv::Mat frame = cv::imread(kSamples + "/graf3.png", cv::IMREAD_COLOR);
  cv::Mat truth;
  cv::FileStorage(kSamples + "/H1to3p.xml", cv::FileStorage::READ)["H13"] >> truth;
  ASSERT_FALSE(marker.empty() || frame.empty() || truth.empty()) << "samples in " << kSamples;
  const cv::Matx33d H(truth);

  // Marker set-up and marker search as the coordinator runs them.
  cv::Ptr<ormo::match::AkazeMatcher> matcher = coordinatorMatcher();
  ormo::com::FrameInfo markerRecord(marker), frameRecord(frame);
  markerRecord.id = 0;
  matcher->processOneFrameWithCLAHE(markerRecord, true);
  matcher->processOneFrameWithCLAHE(frameRecord, false);
  std::vector<cv::DMatch> matches;
  matcher->match(frameRecord.keypoints, frameRecord.descriptors, markerRecord.descriptors,
                 markerRecord.keypoints, matches);
  ASSERT_GE(matches.size(), 20u);

  std::vector<cv::KeyPoint> markerKeypoints;
  std::vector<cv::Point2d> imagePoints;
  for (const cv::DMatch& m : matches) {
    markerKeypoints.push_back(markerRecord.keypoints[m.trainIdx]);
    imagePoints.emplace_back(frameRecord.keypoints[m.queryIdx].pt);
  }
  std::vector<cv::Point3d> worldPoints;
  ormo::com::initWorldPtsOfFrameInfo(1.0f, marker, worldPoints, markerKeypoints);
  const std::vector<cv::Point2d> matchedImagePoints = imagePoints;

  const cv::Matx33d K = cameraConsistentWith(H, marker.size(), frame.rows / 2.0);
  ormo::slam::PnPRANSACSolver solver;
  cv::Mat rvec, tvec;
  std::vector<int> inliers;
  ASSERT_TRUE(solver.findPoseExt(worldPoints, imagePoints, cv::Mat(K), cv::Mat(), rvec, tvec,
                                 false, inliers));

  // The inliers RANSAC kept are true correspondences.
  int agreeing = 0;
  for (int i : inliers)
    if (cv::norm(mapped(H, markerKeypoints[i].pt) - matchedImagePoints[i]) < 3.0) ++agreeing;
  EXPECT_GE(agreeing, static_cast<int>(inliers.size()) * 9 / 10)
      << agreeing << " of " << inliers.size() << " inliers agree with the ground truth";

  // The pose's plane homography K [r1 r2 t] S against the ground truth, over
  // the marker pixels that land in the frame.
  cv::Mat R;
  cv::Rodrigues(rvec, R);
  const cv::Matx33d pose(R.at<double>(0, 0), R.at<double>(0, 1), tvec.at<double>(0),
                         R.at<double>(1, 0), R.at<double>(1, 1), tvec.at<double>(1),
                         R.at<double>(2, 0), R.at<double>(2, 1), tvec.at<double>(2));
  const cv::Matx33d fromPose = K * pose * markerPlaneFromPixel(marker.size());
  double worst = 0, sum = 0;
  int count = 0;
  for (int y = 0; y < marker.rows; y += 16)
    for (int x = 0; x < marker.cols; x += 16) {
      const cv::Point2d expected = mapped(H, cv::Point2d(x, y));
      if (!cv::Rect(0, 0, frame.cols, frame.rows).contains(cv::Point(expected))) continue;
      const double e = cv::norm(mapped(fromPose, cv::Point2d(x, y)) - expected);
      worst = std::max(worst, e);
      sum += e;
      ++count;
    }
  ASSERT_GT(count, 500);
  EXPECT_LT(worst, 3.0);
  EXPECT_LT(sum / count, 1.5);
}

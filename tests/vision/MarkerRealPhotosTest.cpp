// The marker search on real photos: graf1 as the marker in graf3 (ground-truth
// homography H1to3p.xml) and box.png in box_in_scene.png.
#include <gtest/gtest.h>

#include <opencv2/features2d.hpp>

#include "MarkerTrackingSupport.h"

namespace {

using namespace marker_test;

cv::Point2d mapped(const cv::Matx33d& H, cv::Point2d p) {
  const cv::Vec3d q = H * cv::Vec3d(p.x, p.y, 1.0);
  return {q[0] / q[2], q[1] / q[2]};
}

// Marker pixel -> marker-plane point (x, y, 1): centred, longer side 1.
cv::Matx33d markerPlaneFromPixel(cv::Size size) {
  const double s = std::max(size.width, size.height);
  return {1 / s, 0, -size.width / 2.0 / s, 0, 1 / s, -size.height / 2.0 / s, 0, 0, 1};
}

// The pixel of the marker centre (marker point (0, 0, 0)) under the tracker's pose.
cv::Point2d projectedCentre(ormo::slam::Tracker& tracker, const cv::Matx33d& K) {
  const cv::Mat& t = tracker.getT();
  const cv::Vec3d c = K * cv::Vec3d(t.at<double>(0), t.at<double>(1), t.at<double>(2));
  return {c[0] / c[2], c[1] / c[2]};
}

// The plane pose [R | t] that the homography H (marker pixels to frame
// pixels) stands for under the camera K, orthonormalised.
void poseOfHomography(const cv::Matx33d& H, const cv::Matx33d& K, cv::Size marker, Eigen::Matrix3d& R,
                      Eigen::Vector3d& t) {
  const cv::Matx33d G = K.inv() * H * markerPlaneFromPixel(marker).inv();
  Eigen::Vector3d g1(G(0, 0), G(1, 0), G(2, 0)), g2(G(0, 1), G(1, 1), G(2, 1)), g3(G(0, 2), G(1, 2), G(2, 2));
  double lambda = (g1.norm() + g2.norm()) / 2;
  if (g3.z() < 0) lambda = -lambda;  // the marker lies in front of the camera
  Eigen::Matrix3d M;
  M.col(0) = g1 / lambda;
  M.col(1) = g2 / lambda;
  M.col(2) = M.col(0).cross(M.col(1));
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  R = svd.matrixU() * svd.matrixV().transpose();
  t = g3 / lambda;
}

TEST(MarkerRealPhotos, GrafMarkerFoundWhereTheGroundTruthHomographyPutsIt) {
  const cv::Mat marker = rgbOf(cv::imread(kSamples + "/graf1.png", cv::IMREAD_COLOR));
  const cv::Mat frame = rgbOf(cv::imread(kSamples + "/graf3.png", cv::IMREAD_COLOR));
  cv::Mat truth;
  cv::FileStorage(kSamples + "/H1to3p.xml", cv::FileStorage::READ)["H13"] >> truth;
  ASSERT_FALSE(truth.empty()) << "samples in " << kSamples;
  const cv::Matx33d H(truth);
  const cv::Matx33d K(2400, 0, 400, 0, 2400, 320, 0, 0, 1);

  auto tracker = imageMarkerTracker(marker, cv::Mat(K));
  ASSERT_TRUE(tracker);
  ASSERT_TRUE(search(*tracker, frame));

  // The centre: the marker point (0, 0, 0) is the picture's centre pixel.
  const cv::Point2d expectedCentre = mapped(H, cv::Point2d(marker.cols / 2.0, marker.rows / 2.0));
  EXPECT_LT(cv::norm(projectedCentre(*tracker, K) - expectedCentre), 3.0);

  // This camera is consistent with the ground truth (the homography's plane
  // axes through K are orthogonal within a degree and equally long within
  // 0.3 %), so the homography defines a pose too.
  Eigen::Matrix3d trueR;
  Eigen::Vector3d trueT;
  poseOfHomography(H, K, marker.size(), trueR, trueT);
  const cv::Mat& t = tracker->getT();
  const Eigen::Vector3d T(t.at<double>(0), t.at<double>(1), t.at<double>(2));
  EXPECT_LT(rotationErrorDegrees(toEigen3(tracker->getR()), trueR), 1.0);
  EXPECT_LT((T - trueT).norm(), 0.01 * trueT.norm()) << T.transpose() << " truth " << trueT.transpose();

  // Every inlier correspondence agrees with the ground truth.
  const cv::Matx33d pixelOfPlane = markerPlaneFromPixel(marker.size()).inv();
  const auto& world = tracker->getCurrentWorldPoints();
  const auto& image = tracker->getCurrentFrameImagePoints();
  ASSERT_GE(world.size(), 20u);
  size_t agreeing = 0;
  for (size_t i = 0; i < world.size(); ++i) {
    const cv::Vec3d m = pixelOfPlane * cv::Vec3d(world[i].x, world[i].y, 1.0);
    if (cv::norm(mapped(H, {m[0] / m[2], m[1] / m[2]}) - image[i]) < 3.0) ++agreeing;
  }
  EXPECT_GE(agreeing * 10, world.size() * 9) << agreeing << " of " << world.size();
}

// box_in_scene comes without ground truth: the reference is a homography of
// SIFT matches (another detector and descriptor than the tracker's). The scene
// is given at twice its size, as a 1024 x 768 camera frame would show it; at
// 512 x 384 the box holds too few AKAZE features for the 20 inliers a pose needs.
TEST(MarkerRealPhotos, BoxFoundInTheSceneWhereSiftMatchesPutIt) {
  const cv::Mat box = cv::imread(kSamples + "/box.png", cv::IMREAD_COLOR);
  cv::Mat scene = cv::imread(kSamples + "/box_in_scene.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(box.empty() || scene.empty()) << "samples in " << kSamples;
  cv::resize(scene, scene, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
  const cv::Matx33d K(1000, 0, scene.cols / 2.0, 0, 1000, scene.rows / 2.0, 0, 0, 1);

  auto tracker = imageMarkerTracker(rgbOf(box), cv::Mat(K));
  ASSERT_TRUE(tracker);
  ASSERT_TRUE(search(*tracker, rgbOf(scene)));

  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  std::vector<cv::KeyPoint> kb, ks;
  cv::Mat db, ds;
  sift->detectAndCompute(box, cv::noArray(), kb, db);
  sift->detectAndCompute(scene, cv::noArray(), ks, ds);
  std::vector<std::vector<cv::DMatch>> knn;
  cv::BFMatcher(cv::NORM_L2).knnMatch(db, ds, knn, 2);
  std::vector<cv::Point2f> from, to;
  for (const auto& pair : knn)
    if (pair.size() == 2 && pair[0].distance < 0.75f * pair[1].distance) {
      from.push_back(kb[pair[0].queryIdx].pt);
      to.push_back(ks[pair[0].trainIdx].pt);
    }
  ASSERT_GE(from.size(), 20u);
  const cv::Matx33d reference(cv::findHomography(from, to, cv::RANSAC, 3.0));

  const cv::Point2d expectedCentre = mapped(reference, cv::Point2d(box.cols / 2.0, box.rows / 2.0));
  EXPECT_LT(cv::norm(projectedCentre(*tracker, K) - expectedCentre), 5.0)
      << "tracker " << projectedCentre(*tracker, K) << " reference " << expectedCentre;
}

}  // namespace

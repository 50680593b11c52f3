// The marker search on rendered frames of a planar marker under known poses.
#include <gtest/gtest.h>

#include "MarkerTrackingSupport.h"

namespace {

using namespace marker_test;

struct PoseCase {
  const char* name;
  double tiltX, tiltY, turnZ;
  Eigen::Vector3d position;
};

const PoseCase kPoses[] = {
    {"frontal", 0, 0, 0, {0.05, -0.03, 1.3}},
    {"tilted 30 degrees about x", 30, 0, 0, {0.0, 0.05, 1.3}},
    {"tilted 30 degrees about y", 0, -30, 0, {0.05, 0.0, 1.3}},
    {"tilted 60 degrees about x", 60, 0, 0, {0.0, 0.0, 1.3}},
    {"turned 90 degrees in plane", 0, 0, 90, {0.05, 0.0, 1.3}},
    {"turned 180 degrees in plane", 0, 0, 180, {0.0, 0.0, 1.3}},
    {"tilted 30 and turned 135", -30, 0, 135, {0.0, -0.05, 1.3}},
    {"tilted 60 and turned 45", 60, 0, 45, {0.0, 0.0, 1.4}},
};

class RenderedMarker : public testing::TestWithParam<const char*> {};

// Every pose of the table, each on a tracker that has just taken the marker
// (the first search after an add): the marker is found and the pose matches
// the truth.
TEST_P(RenderedMarker, FoundUnderEveryPoseWithinOneDegreeAndOnePercent) {
  const cv::Mat picture = samplePicture(GetParam(), 480);
  ASSERT_FALSE(picture.empty()) << "samples in " << kSamples;
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(640, 480);

  for (const PoseCase& c : kPoses) {
    SCOPED_TRACE(c.name);
    auto tracker = imageMarkerTracker(rgbOf(picture), camera.cameraMatrix());
    ASSERT_TRUE(tracker);
    const Eigen::Isometry3d truth = markerPose(c.tiltX, c.tiltY, c.turnZ, c.position);
    const cv::Mat frame = renderMarker(picture, truth, camera);
    ASSERT_TRUE(search(*tracker, frame));

    const Eigen::Matrix3d R = toEigen3(tracker->getR());
    const cv::Mat& t = tracker->getT();
    const Eigen::Vector3d T(t.at<double>(0), t.at<double>(1), t.at<double>(2));
    EXPECT_LT(rotationErrorDegrees(R, truth.linear()), 1.0);
    EXPECT_LT((T - truth.translation()).norm(), 0.01 * truth.translation().norm())
        << "translation " << T.transpose() << " truth " << truth.translation().transpose();
    // The current lists are the inlier correspondences: true ones, by the
    // projection of the marker points with the true pose.
    const auto& world = tracker->getCurrentWorldPoints();
    const auto& image = tracker->getCurrentFrameImagePoints();
    ASSERT_EQ(world.size(), image.size());
    EXPECT_GE(world.size(), 20u);
    std::vector<cv::Point2d> projected;
    cv::Mat trueR(3, 3, CV_64F), trueRvec, trueT(3, 1, CV_64F);
    for (int r = 0; r < 3; ++r) {
      trueT.at<double>(r) = truth.translation()[r];
      for (int k = 0; k < 3; ++k) trueR.at<double>(r, k) = truth.linear()(r, k);
    }
    cv::Rodrigues(trueR, trueRvec);
    cv::projectPoints(world, trueRvec, trueT, camera.cameraMatrix(), cv::noArray(), projected);
    size_t agreeing = 0;
    for (size_t i = 0; i < world.size(); ++i)
      if (cv::norm(projected[i] - image[i]) < 3.0) ++agreeing;
    EXPECT_GE(agreeing * 10, world.size() * 9) << agreeing << " of " << world.size() << " inliers are true";
  }
}

INSTANTIATE_TEST_SUITE_P(TwoPictures, RenderedMarker, testing::Values("baboon.jpg", "graf1.png"),
                         [](const testing::TestParamInfo<const char*>& picture) {
                           return std::string(picture.param).substr(0, std::string(picture.param).find('.'));
                         });

}  // namespace

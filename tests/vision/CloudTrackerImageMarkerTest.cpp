// Image markers (with and without the synthetic views) and keyframe-map models
// installed in a cloud tracker.
#include <gtest/gtest.h>

#include <string>

#include "support/ConsoleCapture.h"
#include "MarkerTrackingSupport.h"
#include "vision/com/VelModel.h"

namespace {

using marker_test::coordinatorMatcher;
using ormo::slam::CloudTracker;

using CoutCapture = kestor_test::ConsoleCapture;

cv::Mat camera() { return (cv::Mat_<double>(3, 3) << 512, 0, 320, 0, 512, 240, 0, 0, 1); }

// Entry k of the world points, the keypoints and the descriptor rows belongs to the same feature,
// so the three counts must agree. Image markers carry no colours.
void expectParallelMarker(const CloudTracker& t) {
  const size_t n = t.m_markerWorldPoints.size();
  EXPECT_EQ(t.m_markerFrame->keypoints.size(), n);
  EXPECT_EQ(static_cast<size_t>(t.m_markerFrame->descriptors.rows), n);
  EXPECT_TRUE(t.m_markerColors.empty());
}

// The marker rule: ((x - w/2) / s, (y - h/2) / s, 0) with s the longer side.
cv::Point3d markerPoint(const cv::KeyPoint& k, cv::Size size) {
  // For a 360 x 270 picture s is 360, so the corner (0, 0) maps to (-0.5, -0.375, 0). Dividing by
  // 2.0 keeps the half pixel of odd sizes.
  const double s = std::max(size.width, size.height);
  return {(k.pt.x - size.width / 2.0) / s, (k.pt.y - size.height / 2.0) / s, 0.0};
}

TEST(CloudTrackerImageMarker, ExtractionRoadsAndTheOrderOfTheirFeatures) {
  struct Case {
    std::string name;
    bool clahe;
    bool views;
  };
  const Case cases[] = {
      {"plain extraction (contrast switch off)", false, false},
      {"contrast-equalised", true, false},
      {"contrast-equalised with the seven views", true, true},
  };
  const cv::Mat picture = matcher_test::texturedImage(cv::Size(360, 270), CV_8UC3, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudTracker tracker(camera(), cv::Mat());
    tracker.setMatcher(coordinatorMatcher());
    // Has to be set before init, because the views are added while the marker is being built.
    tracker.m_useMultipleAngles = c.views;
    // init works on a copy, so the separate extraction further down starts from the same untouched
    // pixels.
    cv::Mat image = picture.clone();
    ASSERT_TRUE(tracker.init(image, c.clahe, cv::Mat()));

    EXPECT_TRUE(tracker.m_initialized);
    expectParallelMarker(tracker);
    EXPECT_TRUE(tracker.getR().empty());
    EXPECT_TRUE(tracker.getT().empty());
    // Right after loading, the current points and the overall cache both hold the full marker.
    EXPECT_EQ(tracker.m_currentWorldPoints, tracker.m_markerWorldPoints);
    EXPECT_EQ(tracker.m_overallCacheWorldPoints, tracker.m_markerWorldPoints);

    // The picture's own features, extracted independently, end the lists.
    ormo::com::FrameInfo own(picture.clone());
    if (c.clahe)
      coordinatorMatcher()->processOneFrameWithCLAHE(own, true);
    else
      coordinatorMatcher()->processOneFrame(own, true);
    // Without a fair number of features the comparisons below would pass while checking next to
    // nothing.
    ASSERT_GT(own.keypoints.size(), 20u);
    const size_t total = tracker.m_markerWorldPoints.size();
    ASSERT_GE(total, own.keypoints.size());
    // Index of the first feature of the picture itself. With 150 features in total and 100 of its
    // own it would be 50, entries 0 to 49 coming from the views. Without views it must be 0.
    const size_t first = total - own.keypoints.size();
    if (c.views)
      EXPECT_GT(first, 20u) << "the seven views add features of their own";
    else
      EXPECT_EQ(first, 0u);
    for (size_t k = 0; k < own.keypoints.size(); ++k) {
      EXPECT_EQ(tracker.m_markerFrame->keypoints[first + k].pt, own.keypoints[k].pt);
      EXPECT_NEAR(cv::norm(tracker.m_markerWorldPoints[first + k] - markerPoint(own.keypoints[k], picture.size())),
                  0.0, 1e-6);
    }
    // rowRange excludes its end, so this takes exactly the last own.keypoints.size() rows.
    EXPECT_EQ(cv::norm(tracker.m_markerFrame->descriptors.rowRange(static_cast<int>(first), static_cast<int>(total)),
                       own.descriptors, cv::NORM_INF),
              0.0);
    // View features are mapped back onto the picture (those on its outline
    // within a few pixels of it) and onto its plane.
    for (size_t k = 0; k < first; ++k) {
      const cv::KeyPoint& kp = tracker.m_markerFrame->keypoints[k];
      // For this picture the allowed range is -10 up to but not including 370 in x, and up to but
      // not including 280 in y.
      EXPECT_TRUE(cv::Rect2f(-10.f, -10.f, picture.cols + 20.f, picture.rows + 20.f).contains(kp.pt)) << kp.pt;
      EXPECT_NEAR(cv::norm(tracker.m_markerWorldPoints[k] - markerPoint(kp, picture.size())), 0.0, 1e-6);
    }
  }
}

TEST(CloudTrackerImageMarker, PortraitMarkerSpansOneUnitInY) {
  CloudTracker tracker(camera(), cv::Mat());
  tracker.setMatcher(coordinatorMatcher());
  cv::Mat image = matcher_test::texturedImage(cv::Size(300, 400), CV_8UC1, 8);
  ASSERT_TRUE(tracker.init(image, true, cv::Mat()));
  double maxX = 0, maxY = 0;
  for (const cv::Point3d& p : tracker.m_markerWorldPoints) {
    maxX = std::max(maxX, std::abs(p.x));
    maxY = std::max(maxY, std::abs(p.y));
  }
  // The longer side, 400, is the unit: x reaches at most 150 / 400 = 0.375 and y at most 200 / 400
  // = 0.5. Scaling by the width instead would let y reach 0.67. The lower bound of 0.4 asks for a
  // feature more than 160 pixels above or below the centre, so that the limits are really put to
  // use.
  EXPECT_LE(maxX, 0.375 + 1e-6);
  EXPECT_LE(maxY, 0.5 + 1e-6);
  EXPECT_GT(maxY, 0.4);
}

TEST(CloudTrackerImageMarker, RefusedLoadsLeaveTheTrackerFree) {
  struct Case {
    std::string name;
    cv::Mat image;
    cv::Mat camera;
    bool views;
    bool removeMatcher;
    std::string message;
  };
  const cv::Mat good = matcher_test::texturedImage(cv::Size(320, 240), CV_8UC3, 2);
  const Case cases[] = {
      {"empty image", cv::Mat(), camera(), true, false, ""},
      {"no feature in a blank picture", cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90)), camera(), false, false,
       "Can't add image marker: no usable features"},
      {"no camera matrix for the views", good, cv::Mat(), true, false,
       "Can't add image marker: the marker camera matrix"},
      {"no matcher", good, camera(), true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudTracker tracker(c.camera, cv::Mat());
    tracker.setMatcher(coordinatorMatcher());
    tracker.m_useMultipleAngles = c.views;
    // Empties the member that setMatcher has just filled, so init meets a tracker without a
    // matcher.
    if (c.removeMatcher) tracker.m_ptrFeatureMatcher.release();
    cv::Mat image = c.image.clone();
    CoutCapture out;
    EXPECT_FALSE(tracker.init(image, true, cv::Mat()));
    EXPECT_FALSE(tracker.m_initialized);
    EXPECT_TRUE(tracker.m_markerWorldPoints.empty());
    // rfind with position 0 matches only at the very start, so the output has to begin with the
    // message. An empty message always matches; those cases check the refusal alone.
    EXPECT_EQ(out.text().rfind(c.message, 0), 0u) << out.text();
  }
}

TEST(CloudTrackerImageMarker, OneMarkerPerTracker) {
  CloudTracker tracker(camera(), cv::Mat());
  tracker.setMatcher(coordinatorMatcher());
  cv::Mat first = matcher_test::texturedImage(cv::Size(320, 240), CV_8UC3, 2);
  // A quarter turn about z, taking the x axis to the y axis. It differs from the identity used for
  // an empty argument, so the test can tell that it was kept.
  cv::Mat rotation = (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
  ASSERT_TRUE(tracker.init(first, true, rotation));
  EXPECT_EQ(cv::norm(tracker.getInitR(), rotation, cv::NORM_INF), 0.0);
  const size_t count = tracker.m_markerWorldPoints.size();
  cv::Mat second = matcher_test::texturedImage(cv::Size(200, 200), CV_8UC3, 3);
  // As with marker files, a second init reports true but installs nothing: the stored image keeps
  // 320 x 240 instead of 200 x 200.
  EXPECT_TRUE(tracker.init(second, true, cv::Mat()));
  EXPECT_EQ(tracker.m_markerWorldPoints.size(), count);
  EXPECT_EQ(tracker.m_markerFrame->image.size(), first.size());
}

TEST(CloudTrackerImageMarker, KeyframeMapModelGivesDescriptorsAndPoints) {
  CloudTracker tracker(camera(), cv::Mat());
  auto model = std::make_unique<ormo::com::VelModel>(std::string(KESTOR_TEST_DATA_DIR) + "/velmodel/good.yml");
  ASSERT_TRUE(tracker.init(model, cv::Mat()));
  // The model is read again after init, so init must leave the caller's pointer filled and the
  // model intact.
  EXPECT_EQ(tracker.m_markerWorldPoints, model->getAll3DPoints());
  EXPECT_EQ(cv::norm(tracker.m_markerFrame->descriptors, model->getDescriptors(0), cv::NORM_INF), 0.0);
  EXPECT_EQ(tracker.m_markerFrame->keypoints.size(), 3u);

  CloudTracker empty(camera(), cv::Mat());
  std::unique_ptr<ormo::com::VelModel> none;
  // A null pointer has to be refused without being dereferenced. The same tracker is then offered
  // a model it cannot use, and must still be uninitialised after both.
  EXPECT_FALSE(empty.init(none, cv::Mat()));
  auto missing = std::make_unique<ormo::com::VelModel>(std::string(KESTOR_TEST_DATA_DIR) + "/velmodel/empty.yml");
  EXPECT_FALSE(empty.init(missing, cv::Mat()));
  EXPECT_FALSE(empty.m_initialized);
}

}  // namespace

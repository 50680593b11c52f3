/*
 * Runs the initializer against a stub matcher, so the keypoints it sees are fixed and its plane
 * coordinates can be worked out by hand. The stub fills the keypoints and descriptors of the frame
 * it is given; init turns those keypoints into world points with z = 0, which the tests read back
 * through getWorldPoints and getCache. A bool shared by stub and test outlives the stub and
 * reports its destruction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vision/match/AkazeMatcher.h"
#include "vision/track/_2DInitializer.h"

using ormo::slam::_2DInitializer;

namespace {

// A matcher whose extraction hands out fixed keypoints and records the call.
class FixedKeypointMatcher : public ormo::match::AkazeMatcher {
 public:
  // The body sets the flag through m_alive because the parameter alive has been moved from by then
  // and is null.
  FixedKeypointMatcher(std::vector<cv::KeyPoint> keypoints, std::shared_ptr<bool> alive)
      : m_keypoints(std::move(keypoints)), m_alive(std::move(alive)) {
    *m_alive = true;
  }
  ~FixedKeypointMatcher() override { *m_alive = false; }

  void processOneFrame(ormo::com::FrameInfo& frame, bool usePyramid) override {
    frame.keypoints = m_keypoints;
    // One row per keypoint keeps the descriptors parallel to the keypoints; without keypoints the
    // matrix has no rows.
    frame.descriptors = cv::Mat(static_cast<int>(m_keypoints.size()), 4, CV_32F, cv::Scalar(1));
    m_lastUsePyramid = usePyramid;
  }

  std::vector<cv::KeyPoint> m_keypoints;
  std::shared_ptr<bool> m_alive;
  bool m_lastUsePyramid = false;
};

}  // namespace

TEST(PlanarInitializer, PutsKeypointsOnTheCentredPlaneWithIntegerHalves) {
  struct Case {
    std::string name;
    cv::Size size;
    cv::Point2f keypoint;
    cv::Point3d expected;
  };
  // A coordinate is (pixel - side / 2) / longer side, with integer division in the half. The top
  // right corner of 640 x 480 gives (640 - 320) / 640 = 0.5 and (0 - 240) / 640 = -0.375. For 641
  // x 481 the halves are 320 and 240, so the corner lies at 321 / 641 and 241 / 641.
  const Case cases[] = {
      {"centre", {640, 480}, {320, 240}, {0, 0, 0}},
      {"top right corner", {640, 480}, {640, 0}, {0.5, -0.375, 0}},
      {"portrait bottom left", {480, 640}, {0, 640}, {-0.375, 0.5, 0}},
      {"odd width halves to 320", {641, 480}, {320, 240}, {0, 0, 0}},
      {"odd width corner", {641, 481}, {641, 481}, {321.0 / 641, 241.0 / 641, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto alive = std::make_shared<bool>(false);
    auto matcher = cv::makePtr<FixedKeypointMatcher>(
        std::vector<cv::KeyPoint>{cv::KeyPoint(c.keypoint, 3)}, alive);
    _2DInitializer initializer(matcher);
    cv::Mat image(c.size, CV_8UC1, cv::Scalar(0));

    ASSERT_TRUE(initializer.init(image));

    EXPECT_TRUE(matcher->m_lastUsePyramid);
    const ormo::com::FrameInfo cache = initializer.getCache();
    EXPECT_EQ(cache.id, 0);
    EXPECT_EQ(cache.image.data, image.data);
    EXPECT_EQ(cache.descriptors.rows, 1);
    const std::vector<cv::Point3d> world = initializer.getWorldPoints();
    ASSERT_EQ(world.size(), 1u);
    EXPECT_NEAR(world[0].x, c.expected.x, 1e-12);
    EXPECT_NEAR(world[0].y, c.expected.y, 1e-12);
    EXPECT_EQ(world[0].z, 0.0);
  }
}

TEST(PlanarInitializer, RefusesWithoutMatcherOrImageAndAcceptsAnImageWithoutFeatures) {
  auto alive = std::make_shared<bool>(false);
  cv::Mat image(48, 64, CV_8UC1, cv::Scalar(0)), empty;

  _2DInitializer withoutMatcher(nullptr);
  EXPECT_FALSE(withoutMatcher.init(image));
  EXPECT_EQ(withoutMatcher.getCache().id, -1);

  _2DInitializer featureless(cv::makePtr<FixedKeypointMatcher>(std::vector<cv::KeyPoint>{}, alive));
  // A refused image leaves the id at -1 and does not stop the same initializer from accepting the
  // next one.
  EXPECT_FALSE(featureless.init(empty));
  EXPECT_EQ(featureless.getCache().id, -1);
  EXPECT_TRUE(featureless.init(image));
  EXPECT_EQ(featureless.getCache().id, 0);
  EXPECT_TRUE(featureless.getWorldPoints().empty());
}

TEST(PlanarInitializer, RepeatedInitKeepsPointsParallelToKeypoints) {
  auto alive = std::make_shared<bool>(false);
  const std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(1, 2, 3), cv::KeyPoint(4, 5, 3)};
  _2DInitializer initializer(cv::makePtr<FixedKeypointMatcher>(keypoints, alive));
  cv::Mat image(48, 64, CV_8UC1, cv::Scalar(0));
  ASSERT_TRUE(initializer.init(image));
  // The second call has to replace the world points: appending would give four points for two
  // keypoints.
  ASSERT_TRUE(initializer.init(image));
  EXPECT_EQ(initializer.getWorldPoints().size(), initializer.getCache().keypoints.size());
}

TEST(PlanarInitializer, SharesOwnershipOfItsMatcher) {
  auto alive = std::make_shared<bool>(false);
  cv::Ptr<ormo::match::IMatcher> tracked = cv::makePtr<FixedKeypointMatcher>(
      std::vector<cv::KeyPoint>{cv::KeyPoint(10, 10, 3)}, alive);
  auto initializer = std::make_unique<_2DInitializer>(tracked);

  // The tracker replaces its matcher: the initializer's one lives on.
  tracked = cv::makePtr<FixedKeypointMatcher>(std::vector<cv::KeyPoint>{}, std::make_shared<bool>());
  EXPECT_TRUE(*alive);
  cv::Mat image(48, 64, CV_8UC1, cv::Scalar(0));
  ASSERT_TRUE(initializer->init(image));
  EXPECT_EQ(initializer->getWorldPoints().size(), 1u);

  // Drops the last reference to the first matcher, since tracked was reassigned above, so the
  // stub's destructor clears the flag.
  initializer.reset();
  EXPECT_FALSE(*alive);
}

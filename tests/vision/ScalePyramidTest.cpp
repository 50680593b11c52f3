#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "vision/match/AkazeMatcher.h"
#include "vision/match/ScalePyramid.h"
#include "vision/track/MarkerTuning.h"

namespace {

// The pyramid factor of the coordinator's marker tuning.
const float kCoordinatorFactor = ormo::slam::MarkerTuning().pyramidFactor;

using ormo::com::FrameInfo;

// A detector for the test: strong corners refined to sub-pixel accuracy, so
// that the only error left after mapping is the mapping's own. It knows the
// pattern's blur in full-resolution pixels and the full width, so that its
// windows follow the level's scale.
class SubPixelCorners : public cv::Feature2D {
 public:
  SubPixelCorners(double blur, int fullWidth) : blur_(blur), fullWidth_(fullWidth) {}
  void detect(cv::InputArray input, std::vector<cv::KeyPoint>& keypoints, cv::InputArray = cv::noArray()) override {
    const cv::Mat image = input.getMat();
    const double levelBlur = blur_ * image.cols / fullWidth_;
    const int block = 2 * std::max(1, cvRound(levelBlur)) + 1;
    const int half = std::max(2, cvRound(2.0 * levelBlur));
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(image, corners, 2000, 0.2, 3.0 * levelBlur, cv::noArray(), block, false);
    keypoints.clear();
    if (corners.empty()) return;
    cv::cornerSubPix(image, corners, cv::Size(half, half), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-4));
    for (const cv::Point2f& c : corners) keypoints.emplace_back(c, 7.f);
  }

 private:
  double blur_;
  int fullWidth_;
};

// A generic matcher whose detector is the corner finder above.
class CornerMatcher : public ormo::match::DescriptorFeatureMatcher {
 public:
  CornerMatcher(double blur, int fullWidth) {
    m_computeDescriptors = false;
    m_ptrDetector = cv::makePtr<SubPixelCorners>(blur, fullWidth);
  }
  bool initFeatureDetector() override { return true; }
  bool initDescriptorExtractor() override { return true; }
  bool initDescriptorMatcher() override { return true; }
};

// Checkerboard of `side`-pixel squares, blurred so that even the coarsest
// level samples it without aliasing. Its corners lie between pixels, at
// (k side - 0.5, m side - 0.5) in pixel-centre coordinates; blurring keeps
// each interior corner an exactly symmetric saddle.
cv::Mat checkerboard(cv::Size size, int side, double blur) {
  cv::Mat image(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) image.at<uchar>(y, x) = ((x / side + y / side) % 2) ? 230 : 25;
  cv::GaussianBlur(image, image, cv::Size(), blur, blur, cv::BORDER_REFLECT_101);
  return image;
}

double distanceToGridCorner(const cv::Point2f& p, int side) {
  const double gx = std::round((p.x + 0.5) / side) * side - 0.5;
  const double gy = std::round((p.y + 0.5) / side) * side - 0.5;
  return std::hypot(p.x - gx, p.y - gy);
}

TEST(ScalePyramidTest, LevelFactorsOfTheTwoPyramids) {
  const float coordinator[] = {1.f, 0.53581f, 0.28710f, 0.15383f, 0.08242f};
  const float standard[] = {1.f, 0.76923f, 0.59172f, 0.45517f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(ormo::match::pyramidLevelFactor(kCoordinatorFactor, i), coordinator[i], 1e-5) << i;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(ormo::match::pyramidLevelFactor(1.3f, i), standard[i], 1e-5) << i;
}

TEST(ScalePyramidTest, CornersFromEveryLevelMapBackWithinOnePixel) {
  // The coordinator's pyramid (5 levels, factor 1.86632) shrinks level 4 about
  // twelve times, where dividing by the nominal factor alone would misplace
  // points by about six pixels.
  const int side = 96;
  const double blur = 12.0;
  const cv::Mat image = checkerboard({1248, 960}, side, blur);
  CornerMatcher m(blur, image.cols);
  m.m_pyramidFactor = kCoordinatorFactor;
  std::vector<cv::KeyPoint> previous;
  for (int levels = 1; levels <= 5; ++levels) {
    m.setIPyramidsLevels(levels);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat unused;
    m.extractKeyPointsInPyramids(image, 1.0f, true, keypoints, unused);
    // Levels are appended in order, so the new tail holds level `levels - 1`.
    ASSERT_GT(keypoints.size(), previous.size() + 20) << "level " << levels - 1;
    double worst = 0;
    int interior = 0;
    for (std::size_t k = previous.size(); k < keypoints.size(); ++k) {
      // Where the squares meet the image border the pattern has no true corner.
      const cv::Point2f p = keypoints[k].pt;
      if (p.x < side / 2 || p.y < side / 2 || p.x > image.cols - side / 2 || p.y > image.rows - side / 2) continue;
      ++interior;
      worst = std::max(worst, distanceToGridCorner(p, side));
    }
    EXPECT_GT(interior, 100) << "level " << levels - 1;
    EXPECT_LT(worst, 1.0) << "level " << levels - 1;
    previous = keypoints;
  }
}

TEST(ScalePyramidTest, LevelsStopBeforeShrinkingBelowSixteenPixels) {
  struct Case {
    const char* name;
    cv::Size image;
    float factor;
    int level;
    bool built;
    cv::Size size;
  };
  const Case cases[] = {
      {"level 0 is the image", {16, 20}, 2.f, 0, true, {16, 20}},
      {"an image below sixteen pixels has no level", {15, 60}, 2.f, 0, false, {}},
      {"halved", {100, 80}, 2.f, 1, true, {50, 40}},
      {"exactly sixteen rows", {64, 32}, 2.f, 1, true, {32, 16}},
      {"fifteen rows stops", {60, 30}, 2.f, 1, false, {}},
      {"narrow side decides", {1000, 40}, 2.f, 2, false, {}},
      {"coordinator level 4 of a 500 px marker", {625, 500}, kCoordinatorFactor, 4, true, {52, 41}},
      {"coordinator level 4 of a 160 px image", {160, 120}, kCoordinatorFactor, 4, false, {}},
      {"zero factor", {100, 100}, 0.f, 1, false, {}},
  };
  for (const Case& c : cases) {
    const cv::Mat image(c.image, CV_8UC1, cv::Scalar(7));
    cv::Mat level;
    EXPECT_EQ(ormo::match::pyramidLevelImage(image, c.factor, c.level, level), c.built) << c.name;
    if (c.built) {
      EXPECT_EQ(level.size(), c.size) << c.name;
    }
  }
}

TEST(ScalePyramidTest, MappingGoesPixelCentreToPixelCentre) {
  struct Case {
    const char* name;
    cv::Point2f level;
    cv::Size levelSize, baseSize;
    float workingScale;
    cv::Point2f expected;
  };
  const Case cases[] = {
      {"same size", {3.25f, 4.5f}, {100, 80}, {100, 80}, 1.f, {3.25f, 4.5f}},
      {"first pixel of a halved level", {0.f, 0.f}, {50, 40}, {100, 80}, 1.f, {0.5f, 0.5f}},
      {"last pixel of a halved level", {49.f, 39.f}, {50, 40}, {100, 80}, 1.f, {98.5f, 78.5f}},
      {"real sizes, not the nominal factor", {51.5f, 40.5f}, {52, 41}, {625, 500}, 1.f,
       {52.f * 625.f / 52.f - 0.5f, 41.f * 500.f / 41.f - 0.5f}},
      {"working scale undone afterwards", {10.f, 20.f}, {100, 80}, {100, 80}, 0.5f, {20.f, 40.f}},
  };
  for (const Case& c : cases) {
    std::vector<cv::KeyPoint> k = {cv::KeyPoint(c.level, 9.f)};
    ormo::match::mapLevelKeyPoints(k, c.levelSize, c.baseSize, c.workingScale);
    EXPECT_NEAR(k[0].pt.x, c.expected.x, 1e-4) << c.name;
    EXPECT_NEAR(k[0].pt.y, c.expected.y, 1e-4) << c.name;
    EXPECT_EQ(k[0].size, 9.f) << c.name;
  }
}

TEST(ScalePyramidTest, TinyImagesGoThroughTheCoordinatorPyramid) {
  ormo::match::AkazeMatcher m;
  m.m_pyramidFactor = kCoordinatorFactor;
  m.setIPyramidsLevels(5);
  for (cv::Size size : {cv::Size(1, 1), cv::Size(15, 40), cv::Size(40, 30)}) {
    FrameInfo frame(cv::Mat(size, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_NO_THROW(m.processOneFrameWithCLAHE(frame, true)) << size;
    EXPECT_NO_THROW(m.processOneFrame(frame, true)) << size;
    std::vector<cv::KeyPoint> k;
    cv::Mat d;
    EXPECT_NO_THROW(m.extractKeyPointsWithDescriptors(frame.image, d, k)) << size;
  }
}

}  // namespace

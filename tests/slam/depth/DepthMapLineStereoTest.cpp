// Epipolar line stereo of the depth map: accuracy on a rectified pair
// rendered with true depth, the epipolar direction checks, and the failure
// outcomes of the search on synthetic images built for each case.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slam/depth/DepthMapTestSupport.h"
#include "slam/depth/DepthMap.h"
#include "slam/frames/Frame.h"

namespace velan {
namespace {

using namespace depthmap_test;

// A keyframe made the mapped keyframe of a depth map, and reference frames
// prepared for stereo against it.
struct StereoRig {
  std::shared_ptr<Frame> keyframe;
  std::vector<std::shared_ptr<Frame>> references;
  std::unique_ptr<DepthMap> map;  // last: goes before the frames

  StereoRig(std::shared_ptr<Frame> kf, const Eigen::Matrix3f& K) : keyframe(std::move(kf)) {
    map = std::make_unique<DepthMap>(keyframe->width(), keyframe->height(), K);
    map->initializeFromGTDepth(keyframe.get());
  }

  // A reference frame at the given pose relative to the keyframe.
  Frame* addReference(std::shared_ptr<Frame> frame, const Eigen::Isometry3d& frameToKeyframe,
                      const Eigen::Matrix3f& K) {
    frame->pose->setParent(keyframe->pose, toSim3(frameToKeyframe));
    frame->prepareForStereoWith(keyframe.get(), frame->pose->toParent, K, 0);
    references.push_back(std::move(frame));
    return references.back().get();
  }

  using Result = DepthMap::LineStereoResult;
  Result search(int x, int y, float epx, float epy, Frame* reference, float minIdepth = 0.0f, float prior = 1.0f,
                float maxIdepth = 20.0f) {
    return map->doLineStereo(static_cast<float>(x), static_cast<float>(y), epx, epy, minIdepth, prior, maxIdepth,
                             reference, reference->image(0));
  }
};

// True when the depth around (x, y) within radius varies by less than 2 %:
// a pixel away from depth edges, which the reference sees unoccluded.
bool smoothDepthAround(const cv::Mat& depth, int x, int y, int radius) {
  const float centre = depth.at<float>(y, x);
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const int u = x + dx, v = y + dy;
      if (u < 0 || v < 0 || u >= depth.cols || v >= depth.rows) return false;
      if (std::fabs(depth.at<float>(v, u) - centre) > 0.02f * centre) return false;
    }
  return true;
}

class DepthMapRenderedPairTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene = std::make_unique<RenderedScene>();
    keyframeView = std::make_unique<RenderedScene::View>(scene->render(1, startView()));
  }
  static void TearDownTestSuite() {
    keyframeView.reset();
    scene.reset();
  }

  static std::unique_ptr<RenderedScene> scene;
  static std::unique_ptr<RenderedScene::View> keyframeView;
  SettingsGuard settings;
};
std::unique_ptr<RenderedScene> DepthMapRenderedPairTest::scene;
std::unique_ptr<RenderedScene::View> DepthMapRenderedPairTest::keyframeView;

// A pair 15 cm apart along the keyframe's x axis: disparities from about 6
// pixels (back wall) to 26 (nearest box). Every pixel whose epipolar checks
// pass is searched over the full interval of a new hypothesis (inverse
// depths 0 to 20, as a create does); pixels near depth edges, which the
// other view may see occluded, are left out.
TEST_F(DepthMapRenderedPairTest, SidewaysPairRecoversTrueInverseDepth) {
  const Eigen::Vector3d baseline(0.15, 0, 0);
  const RenderedScene::View referenceView = scene->render(2, movedView(startView(), baseline));
  StereoRig rig(keyframeView->frame, scene->K());
  Eigen::Isometry3d frameToKeyframe = Eigen::Isometry3d::Identity();
  frameToKeyframe.translation() = baseline;
  Frame* reference = rig.addReference(referenceView.frame, frameToKeyframe, scene->K());

  int checked = 0, within2Percent = 0, within2Sigma = 0;
  std::vector<float> relativeErrors;
  for (int y = 3; y < scene->height() - 3; ++y) {
    for (int x = 3; x < scene->width() - 3; ++x) {
      float epx, epy;
      if (!rig.map->makeAndCheckEPL(x, y, reference, &epx, &epy, nullptr)) continue;
      // Horizontal motion: the line runs along the rows, towards -x as the
      // inverse depth grows.
      ASSERT_NEAR(epx, -1.0f, 1e-5f);
      ASSERT_NEAR(epy, 0.0f, 1e-5f);
      if (!smoothDepthAround(keyframeView->depth, x, y, 3)) continue;
      ++checked;
      const StereoRig::Result r = rig.search(x, y, epx, epy, reference);
      if (r.outcome != DepthMap::StereoOutcome::kMatch) continue;
      ASSERT_GE(r.error, 0);
      const float trueIdepth = 1.0f / keyframeView->depth.at<float>(y, x);
      const float difference = std::fabs(r.idepth - trueIdepth);
      relativeErrors.push_back(difference / trueIdepth);
      if (difference <= 0.02f * trueIdepth) ++within2Percent;
      if (difference <= 2 * std::sqrt(r.variance)) ++within2Sigma;
      ASSERT_GT(r.variance, 0.0f);
      ASSERT_NEAR(r.eplLength, scene->camera.fx * baseline.x() * 20.0f, 1e-2f) << "the length before cropping";
    }
  }
  const int matches = static_cast<int>(relativeErrors.size());
  ASSERT_GT(checked, 20000);
  EXPECT_GT(matches, 0.8 * checked) << "most checked pixels find a match";
  std::sort(relativeErrors.begin(), relativeErrors.end());
  EXPECT_LT(relativeErrors[matches / 2], 0.005f) << "median relative error";
  EXPECT_GT(within2Percent, 0.95 * matches) << within2Percent << " of " << matches << " within 2 %";
  EXPECT_GT(within2Sigma, 0.97 * matches) << "the variance covers the error: " << within2Sigma << " of " << matches;
}

// --- Synthetic pairs ---------------------------------------------------------

using namespace depthmap_test::synthetic_camera;

using Texture = float (*)(float x, float y);
float smoothTexture(float x, float y) {
  return 128 + 50 * std::sin(0.7f * x + 0.3f * y) + 30 * std::sin(0.23f * x - 0.5f * y);
}
float rowsOnlyTexture(float, float y) { return 128 + 60 * std::sin(0.6f * y); }
float flatTexture(float, float) { return 100; }
float periodicTexture(float x, float) { return 128 + 60 * std::sin(2 * static_cast<float>(M_PI) * x / 5); }

// The texture seen shifted by dx pixels (the view of a plane parallel to the
// image under a sideways motion), times gain plus offset.
cv::Mat renderTexture(Texture texture, float dx = 0, float gain = 1, float offset = 0) {
  cv::Mat image(kHeight, kWidth, CV_32F);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) image.at<float>(y, x) = gain * texture(x + dx, static_cast<float>(y)) + offset;
  return image;
}

Eigen::Isometry3d translated(double x, double y, double z) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = Eigen::Vector3d(x, y, z);
  return pose;
}

// A reference camera b to the right sees a point of inverse depth d shifted
// left by kFocal * b * d pixels.
constexpr double kBaseline = 0.05;
constexpr float kPlaneIdepth = 0.8f;
constexpr float kDisparity = kFocal * kBaseline * kPlaneIdepth;  // 8 pixels

TEST(DepthMapSyntheticStereoTest, EpipolarDirectionChecks) {
  struct Case {
    const char* name;
    Texture texture;
    Eigen::Isometry3d frameToKeyframe;
    int x, y;
    bool passes;
    float epx, epy;  // expected unit direction when it passes
  };
  const float diagonal = static_cast<float>(M_SQRT1_2);
  const Case cases[] = {
      {"sideways motion: along the rows", smoothTexture, translated(kBaseline, 0, 0), 50, 40, true, -1, 0},
      {"forward motion radiates from the principal point", smoothTexture, translated(0, 0, 0.1), 100, 84, true,
       diagonal, diagonal},
      {"forward motion at the principal point: too short", smoothTexture, translated(0, 0, 0.1), 80, 64, false, 0, 0},
      {"gradient across the line", rowsOnlyTexture, translated(kBaseline, 0, 0), 50, 40, false, 0, 0},
      {"vertical motion: along the columns", rowsOnlyTexture, translated(0, kBaseline, 0), 50, 40, true, 0, -1},
      {"no gradient", flatTexture, translated(kBaseline, 0, 0), 50, 40, false, 0, 0},
      {"no motion", smoothTexture, translated(0, 0, 0), 50, 40, false, 0, 0},
  };
  for (const Case& c : cases) {
    StereoRig rig(frameFromFloat(1, renderTexture(c.texture), syntheticK()), syntheticK());
    Frame* reference =
        rig.addReference(frameFromFloat(2, renderTexture(c.texture), syntheticK()), c.frameToKeyframe, syntheticK());
    float epx = 0, epy = 0;
    ASSERT_EQ(rig.map->makeAndCheckEPL(c.x, c.y, reference, &epx, &epy, nullptr), c.passes) << c.name;
    if (!c.passes) continue;
    EXPECT_NEAR(epx, c.epx, 1e-5f) << c.name;
    EXPECT_NEAR(epy, c.epy, 1e-5f) << c.name;
  }
}

TEST(DepthMapSyntheticStereoTest, NotANumberTranslationFailsTheDirectionCheck) {
  StereoRig rig(frameFromFloat(1, renderTexture(smoothTexture), syntheticK()), syntheticK());
  Frame* reference = rig.addReference(frameFromFloat(2, renderTexture(smoothTexture), syntheticK()),
                                      translated(kBaseline, 0, 0), syntheticK());
  reference->frameToKfT.x() = std::nanf("");
  float epx, epy;
  EXPECT_FALSE(rig.map->makeAndCheckEPL(50, 40, reference, &epx, &epy, nullptr));
}

// The search's outcomes on pairs built for each of them. The keyframe pixel
// is (60, 50) unless a case says otherwise; the line runs along the rows.
TEST(DepthMapSyntheticStereoTest, SearchOutcomes) {
  struct Case {
    const char* name;
    cv::Mat keyframe, reference;
    Eigen::Isometry3d frameToKeyframe;
    int x;
    float minIdepth, prior, maxIdepth;
    bool allowNegative;
    DepthMap::StereoOutcome expected;
    float expectedIdepth;  // for a match
  };
  const float negativeShift = 1.0f;  // the reference shifted the wrong way: a point beyond infinity
  const Eigen::Isometry3d sideways = translated(kBaseline, 0, 0);
  using Outcome = DepthMap::StereoOutcome;
  const Case cases[] = {
      {"match on a plane", renderTexture(smoothTexture), renderTexture(smoothTexture, kDisparity), sideways, 60, 0, 1,
       20, true, Outcome::kMatch, kPlaneIdepth},
      {"match within an update's interval", renderTexture(smoothTexture), renderTexture(smoothTexture, kDisparity),
       sideways, 60, 0.6f, 0.8f, 1.0f, true, Outcome::kMatch, kPlaneIdepth},
      {"negative inverse depth allowed", renderTexture(smoothTexture), renderTexture(smoothTexture, -negativeShift),
       sideways, 60, 0, 1, 20, true, Outcome::kMatch, -negativeShift / (kFocal * static_cast<float>(kBaseline))},
      {"negative inverse depth not allowed", renderTexture(smoothTexture), renderTexture(smoothTexture, -negativeShift),
       sideways, 60, 0, 1, 20, false, Outcome::kAmbiguous, 0},
      {"keyframe samples off the image", renderTexture(smoothTexture), renderTexture(smoothTexture, kDisparity),
       sideways, 1, 0, 1, 20, true, Outcome::kOutOfImage, 0},
      {"far end within the border margin", renderTexture(smoothTexture), renderTexture(smoothTexture, kDisparity),
       sideways, 6, 0, 1, 20, true, Outcome::kOutOfImage, 0},
      {"segment too short after cropping at the border", renderTexture(smoothTexture),
       renderTexture(smoothTexture, kDisparity), sideways, 13, 0, 1, 20, true, Outcome::kOutOfImage, 0},
      {"reference moved forward halves the depth: rescale 0.5", renderTexture(smoothTexture),
       renderTexture(smoothTexture), translated(0.02, 0, 0.5), 60, 0, 1, 20, true, Outcome::kOutOfImage, 0},
      {"interval inverted", renderTexture(smoothTexture), renderTexture(smoothTexture, kDisparity), sideways, 60, 1.0f,
       0.8f, 0.6f, true, Outcome::kOutOfImage, 0},
      {"periodic texture: equally good matches far apart", renderTexture(periodicTexture),
       renderTexture(periodicTexture, 10.3f), sideways, 60, 0, 1, 20, true, Outcome::kAmbiguous, 0},
      {"white reference: error above the ceiling", renderTexture(smoothTexture), renderTexture(flatTexture, 0, 0, 255),
       sideways, 60, 0, 1, 20, true, Outcome::kErrorTooLarge, 0},
      {"stronger contrast: error above the gradient's allowance", renderTexture(smoothTexture),
       renderTexture(smoothTexture, kDisparity, 1.6f, -0.6f * 128), sideways, 60, 0, 1, 20, true, Outcome::kErrorTooLarge, 0},
      {"no baseline: zero segment", renderTexture(smoothTexture), renderTexture(smoothTexture), translated(0, 0, 0), 60,
       0, 1, 20, true, Outcome::kNotANumber, 0},
  };
  SettingsGuard settings;
  for (const Case& c : cases) {
    allowNegativeIdepths = c.allowNegative;
    StereoRig rig(frameFromFloat(1, c.keyframe, syntheticK()), syntheticK());
    Frame* reference = rig.addReference(frameFromFloat(2, c.reference, syntheticK()), c.frameToKeyframe, syntheticK());
    const StereoRig::Result r = rig.search(c.x, 50, -1, 0, reference, c.minIdepth, c.prior, c.maxIdepth);
    ASSERT_EQ(r.outcome, c.expected) << c.name;
    if (c.expected != Outcome::kMatch) continue;
    ASSERT_GE(r.error, 0) << c.name;
    EXPECT_LT(r.error, 200) << c.name;
    EXPECT_NEAR(r.idepth, c.expectedIdepth, 0.01f * std::fabs(c.expectedIdepth) + 1e-3f) << c.name;
    EXPECT_GT(r.variance, 0) << c.name;
    EXPECT_LT(r.variance, 0.01f) << c.name;
  }
}

// Sub-pixel refinement lowers the variance's sample-distance term tenfold.
TEST(DepthMapSyntheticStereoTest, SubpixelRefinementSharpensTheMatch) {
  SettingsGuard settings;
  const float disparity = kDisparity + 0.37f;
  const float trueIdepth = disparity / (kFocal * static_cast<float>(kBaseline));
  StereoRig rig(frameFromFloat(1, renderTexture(smoothTexture), syntheticK()), syntheticK());
  Frame* reference = rig.addReference(frameFromFloat(2, renderTexture(smoothTexture, disparity), syntheticK()),
                                      translated(kBaseline, 0, 0), syntheticK());
  useSubpixelStereo = false;
  const StereoRig::Result whole = rig.search(60, 50, -1, 0, reference);
  useSubpixelStereo = true;
  const StereoRig::Result refined = rig.search(60, 50, -1, 0, reference);
  ASSERT_EQ(whole.outcome, DepthMap::StereoOutcome::kMatch);
  ASSERT_EQ(refined.outcome, DepthMap::StereoOutcome::kMatch);
  EXPECT_LT(std::fabs(refined.idepth - trueIdepth), std::fabs(whole.idepth - trueIdepth));
  EXPECT_NEAR(refined.idepth, trueIdepth, 0.003f * trueIdepth);
  EXPECT_LT(refined.error, whole.error);
  EXPECT_LT(refined.variance, whole.variance);
}

}  // namespace
}  // namespace velan

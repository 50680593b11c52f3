// Carrying the depth map into a new keyframe: where hypotheses land and how
// they merge, the colour, mask and gradient tests, and the scale
// normalisation of a keyframe change on a rendered scene with true depth.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slam/depth/DepthMapTestSupport.h"
#include "slam/depth/DepthMap.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FrameMemory.h"

namespace velan {
namespace {

using namespace depthmap_test;

// --- Where single hypotheses go ----------------------------------------------

constexpr int kWidth = 64, kHeight = 48;
constexpr float kFocal = 50.0f;

Eigen::Matrix3f smallK() {
  Eigen::Matrix3f K;
  K << kFocal, 0, 32, 0, kFocal, 24, 0, 0, 1;
  return K;
}

// A horizontal ramp: gradient 3 per pixel everywhere, so every pixel may
// receive a hypothesis, and shifted views differ by 3 grey levels per pixel.
cv::Mat ramp(float slope = 3, float offset = 20) {
  cv::Mat image(kHeight, kWidth, CV_32F);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) image.at<float>(y, x) = offset + slope * x;
  return image;
}

// The old keyframe is mapped; the new one sits at a pure sideways offset
// from it, so a hypothesis of inverse depth d at column x lands at column
// x - kFocal * tx * d in the same row (tx is the new keyframe's position).
class DepthMapPropagationTest : public ::testing::Test {
 protected:
  void prepare(float tx, const cv::Mat& newImage = ramp()) {
    map.reset();  // releases the previous keyframe before it goes
    oldKeyframe = frameFromFloat(1, ramp(), smallK());
    newKeyframe = frameFromFloat(2, newImage, smallK());
    map = std::make_unique<DepthMap>(kWidth, kHeight, smallK());
    map->initializeFromGTDepth(oldKeyframe.get());  // no depth: an empty map
    Eigen::Isometry3d newToOld = Eigen::Isometry3d::Identity();
    newToOld.translation().x() = tx;
    newKeyframe->pose->setParent(oldKeyframe->pose, toSim3(newToOld));
  }
  void put(int x, int y, float idepth, float variance, int validity) {
    map->hypothesisAt(x, y) = DepthMapPixelHypothesis(idepth, idepth, variance, variance, validity);
  }
  void TearDown() override { map.reset(); }

  SettingsGuard settings;
  std::shared_ptr<Frame> oldKeyframe, newKeyframe;
  std::unique_ptr<DepthMap> map;
};

TEST_F(DepthMapPropagationTest, HypothesisMovesWithTheCameraAndKeepsItsConfidence) {
  prepare(0.2f);  // 10 pixels per unit inverse depth
  put(40, 20, 0.5f, 0.01f, 17);
  map->propagateDepth(newKeyframe.get());
  const DepthMapPixelHypothesis& moved = map->hypothesisAt(35, 20);
  ASSERT_TRUE(moved.valid);
  EXPECT_FLOAT_EQ(moved.idepth, 0.5f) << "a sideways motion keeps the depth";
  EXPECT_FLOAT_EQ(moved.idepthVar, 0.01f);
  EXPECT_EQ(moved.validityCount, 17);
  EXPECT_EQ(moved.smoothedIdepth, -1.0f) << "to be smoothed again";
  EXPECT_FALSE(map->hypothesisAt(40, 20).valid);
}

// Moving forward by a quarter of the depth: inverse depth grows by 4/3 and
// the variance with the fourth power of that ratio.
TEST_F(DepthMapPropagationTest, ForwardMotionScalesInverseDepthAndVariance) {
  oldKeyframe = frameFromFloat(1, ramp(), smallK());
  newKeyframe = frameFromFloat(2, ramp(), smallK());
  map = std::make_unique<DepthMap>(kWidth, kHeight, smallK());
  map->initializeFromGTDepth(oldKeyframe.get());
  Eigen::Isometry3d newToOld = Eigen::Isometry3d::Identity();
  newToOld.translation().z() = 0.5;
  newKeyframe->pose->setParent(oldKeyframe->pose, toSim3(newToOld));
  put(32, 24, 0.5f, 0.01f, 9);  // at the principal point, depth 2
  map->propagateDepth(newKeyframe.get());
  const DepthMapPixelHypothesis& moved = map->hypothesisAt(32, 24);
  ASSERT_TRUE(moved.valid);
  EXPECT_FLOAT_EQ(moved.idepth, 1.0f / 1.5f);
  EXPECT_NEAR(moved.idepthVar, 0.01f * std::pow(4.0f / 3.0f, 4.0f), 1e-7f);
}

TEST_F(DepthMapPropagationTest, TwoHypothesesOnOnePixelMergeOrTheNearerWins) {
  struct Case {
    const char* name;
    float tx;        // moves far (0.1) by 1 pixel and near (1.0) by 10, each way
    float variance;  // of both
    int farValidity, nearValidity;
    float expectedIdepth, expectedVar;
    int expectedValidity;
  };
  const float w = 0.5f;  // equal variances: the merge is the mean
  const Case cases[] = {
      {"consistent, near one arrives last", -0.2f, 0.5f, 40, 60, w * 0.1f + (1 - w) * 1.0f, 0.25f, 100},
      {"consistent, far one arrives last", 0.2f, 0.5f, 40, 60, w * 1.0f + (1 - w) * 0.1f, 0.25f, 100},
      {"consistent, validity capped", 0.2f, 0.5f, 200, 100, w * 1.0f + (1 - w) * 0.1f, 0.25f, 255},
      {"inconsistent, near one arrives last", -0.2f, 0.01f, 40, 60, 1.0f, 0.01f, 60},
      {"inconsistent, far one arrives last", 0.2f, 0.01f, 40, 60, 1.0f, 0.01f, 60},
  };
  for (const Case& c : cases) {
    prepare(c.tx);
    // 10 pixels per unit inverse depth along -x for tx 0.2, along +x for -0.2.
    const int sign = c.tx > 0 ? 1 : -1;
    const int target = 30;
    put(target + sign * 1, 20, 0.1f, c.variance, c.farValidity);
    put(target + sign * 10, 20, 1.0f, c.variance, c.nearValidity);
    map->propagateDepth(newKeyframe.get());
    const DepthMapPixelHypothesis& h = map->hypothesisAt(target, 20);
    ASSERT_TRUE(h.valid) << c.name;
    EXPECT_NEAR(h.idepth, c.expectedIdepth, 1e-6f) << c.name;
    EXPECT_NEAR(h.idepthVar, c.expectedVar, 1e-6f) << c.name;
    EXPECT_EQ(h.validityCount, c.expectedValidity) << c.name;
  }
}

TEST_F(DepthMapPropagationTest, HypothesesThatCannotBeSeenAreDropped) {
  struct Case {
    const char* name;
    cv::Mat newImage;
    bool maskedOut;  // the new keyframe carries a tracking mask with the source block at 0
    bool withMask;
    int x;  // source column, inverse depth 0.5, tx 0.2: lands 5 columns to the left
    bool kept;
  };
  const Case cases[] = {
      {"same colour", ramp(), false, false, 40, true},
      {"colour changed beyond the residual bound", ramp(3, 80), false, false, 40, false},
      {"colour changed, but tracked", ramp(3, 80), false, true, 40, true},
      {"not tracked", ramp(), true, true, 40, false},
      {"no gradient at the target", ramp(0.1f), false, false, 40, false},
      {"lands on column 2", ramp(), false, false, 7, false},
      {"lands on column 3", ramp(), false, false, 8, true},
  };
  for (const Case& c : cases) {
    prepare(0.2f, c.newImage);
    if (c.withMask) {
      unsigned char* mask = newKeyframe->getOrCreateTrackedPixelMask();
      std::fill(mask, mask + (kWidth >> 3) * (kHeight >> 3), 255);
      if (c.maskedOut) mask[(c.x >> 3) + (kWidth >> 3) * (20 >> 3)] = 0;
    }
    put(c.x, 20, 0.5f, 0.01f, 5);
    map->propagateDepth(newKeyframe.get());
    const int target = c.x - 5;
    const bool landed = map->hypothesisAt(target, 20).valid;
    EXPECT_EQ(landed, c.kept) << c.name;
    int anywhere = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) anywhere += map->currentHypotheses()[i].valid ? 1 : 0;
    EXPECT_EQ(anywhere, c.kept ? 1 : 0) << c.name;
  }
}

// --- Keyframe change on a rendered scene ---------------------------------------

// The old keyframe holds its true inverse depth; the new one is 10 cm to the
// side and 10 cm forward. After the change, the new keyframe's hypotheses
// are its own true inverse depths in a scale whose mean is 1, and the scale
// factor sits in its pose.
class DepthMapKeyframeChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldView = scene.render(1, startView());
    newView = scene.render(2, movedView(startView(), Eigen::Vector3d(0.1, 0.0, 0.1)));
    oldView.frame->setDepthFromGroundTruth(oldView.depth.ptr<float>());
    map = std::make_unique<DepthMap>(scene.width(), scene.height(), scene.K());
    map->initializeFromGTDepth(oldView.frame.get());
    attachTo(*newView.frame, newView.pose, *oldView.frame, oldView.pose);
  }
  void TearDown() override { map.reset(); }

  double meanSmoothedIdepth(int* count) const {
    double sum = 0;
    *count = 0;
    for (int i = 0; i < scene.width() * scene.height(); ++i) {
      const DepthMapPixelHypothesis& h = map->currentHypotheses()[i];
      if (!h.valid) continue;
      sum += h.smoothedIdepth;
      ++*count;
    }
    return sum / *count;
  }

  SettingsGuard settings;
  RenderedScene scene;
  RenderedScene::View oldView, newView;
  std::unique_ptr<DepthMap> map;
};

TEST_F(DepthMapKeyframeChangeTest, NewKeyframeHasMeanSmoothedInverseDepthOneAndTheFactorInItsPose) {
  map->createKeyFrame(newView.frame.get());
  ASSERT_EQ(map->getMappedKeyframe(), newView.frame.get());
  int count = 0;
  EXPECT_NEAR(meanSmoothedIdepth(&count), 1.0, 1e-4);
  ASSERT_GT(count, 10000);

  const Sophus::Sim3Group<double> toParent = newView.frame->pose->toParent;
  const double factor = toParent.scale();
  ASSERT_TRUE(std::isfinite(factor));
  ASSERT_GT(factor, 0.0);
  const Eigen::Isometry3d trueMotion = oldView.pose.inverse() * newView.pose;
  EXPECT_LT((toParent.rotationMatrix() - trueMotion.rotation()).norm(), 1e-9) << "rotation kept";
  EXPECT_LT((toParent.translation() - trueMotion.translation()).norm(), 1e-9) << "translation kept";
  // The keyframe's camera-to-world pose follows: a point at map depth z lies
  // at metric depth z * factor.
  EXPECT_NEAR(newView.frame->pose->getCamToWorld().scale(), factor, 1e-9);

  std::vector<float> errors;
  for (int y = 0; y < scene.height(); ++y) {
    for (int x = 0; x < scene.width(); ++x) {
      const DepthMapPixelHypothesis& h = map->hypothesisAt(x, y);
      if (!h.valid) continue;
      const float trueIdepth = 1.0f / newView.depth.at<float>(y, x);
      errors.push_back(std::fabs(h.smoothedIdepth / static_cast<float>(factor) - trueIdepth) / trueIdepth);
    }
  }
  std::sort(errors.begin(), errors.end());
  // Guards of the level reached: 0.015 % and 0.27 %.
  EXPECT_LT(errors[errors.size() / 2], 0.0003f) << "median relative error of the carried depth";
  EXPECT_LT(errors[errors.size() * 9 / 10], 0.0035f) << "90th percentile";
  EXPECT_EQ(newView.frame->validIdepthCount(), count) << "the new keyframe's depth is set";
}

TEST_F(DepthMapKeyframeChangeTest, EmptyMapKeepsTheKeyframesScale) {
  map->reset();
  map->createKeyFrame(newView.frame.get());
  EXPECT_EQ(map->getMappedKeyframe(), newView.frame.get());
  const Sophus::Sim3Group<double> pose = newView.frame->pose->getCamToWorld();
  EXPECT_DOUBLE_EQ(newView.frame->pose->toParent.scale(), 1.0);
  EXPECT_TRUE(pose.matrix().allFinite());
}

// Inverse depths all negative (allowed behind the camera): the factor would
// be negative, which no similarity can carry.
TEST_F(DepthMapKeyframeChangeTest, NegativeMeanKeepsTheKeyframesScale) {
  for (int i = 0; i < scene.width() * scene.height(); ++i) {
    DepthMapPixelHypothesis& h = map->hypothesisAt(i % scene.width(), i / scene.width());
    if (!h.valid) continue;
    h.idepth = h.smoothedIdepth = -h.idepth;
    h.idepthVar = h.smoothedIdepthVar = 0.01f * h.idepth * h.idepth;
  }
  newView.frame->pose->setParent(oldView.frame->pose, Sophus::Sim3Group<double>());  // identity
  map->createKeyFrame(newView.frame.get());
  int count = 0;
  const double mean = meanSmoothedIdepth(&count);
  ASSERT_GT(count, 1000) << "negative hypotheses are carried over";
  EXPECT_LT(mean, 0.0);
  EXPECT_DOUBLE_EQ(newView.frame->pose->toParent.scale(), 1.0);
  EXPECT_TRUE(newView.frame->pose->getCamToWorld().matrix().allFinite());
}

}  // namespace
}  // namespace velan

// The depth map's data model and keyframe life: construction, random and
// ground-truth initialisation, the mapped keyframe's use lock, finalisation
// with reactivation data and its restoration, timing rates and the debug plot.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "slam/depth/DepthMapTestSupport.h"
#include "slam/depth/DepthMap.h"
#include "slam/frames/Frame.h"

namespace velan {
namespace {

using namespace depthmap_test;

// The keyframe, the map and smallK all use this size. Hypotheses are stored row by row, so pixel
// (x, y) is entry x + y * kWidth.
constexpr int kWidth = 64, kHeight = 48;

Eigen::Matrix3f smallK() {
  Eigen::Matrix3f K;
  // Filled row by row: focal length 50 in both directions and the principal point at (32, 24), the
  // middle of a 64 x 48 image.
  K << 50, 0, 32, 0, 50, 24, 0, 0, 1;
  return K;
}

// Random grey values in the left half, flat in the right half: pixels with
// and without gradient.
cv::Mat halfTextured(unsigned seed) {
  // Reseeds the global generator, so a seed always yields the same image. It also fixes where
  // later std::rand calls continue, which is why tests that need particular random depths seed
  // again after building their frames.
  std::srand(seed);
  cv::Mat image(kHeight, kWidth, CV_32F, cv::Scalar(80));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth / 2; ++x) image.at<float>(y, x) = static_cast<float>(std::rand() % 256);
  return image;
}

// Each test gets its own textured keyframe and a map that has not been given it yet, so a test
// chooses how mapping starts.
class DepthMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyframe = frameFromFloat(1, halfTextured(1), smallK());
    map = std::make_unique<DepthMap>(kWidth, kHeight, smallK());
  }
  int validCount() const {
    int n = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) n += map->currentHypotheses()[i].valid ? 1 : 0;
    return n;
  }

  // Declared first and so destroyed last: settings changed by a test go back to their old values
  // after the map and keyframe are gone.
  SettingsGuard settings;
  std::shared_ptr<Frame> keyframe;
  std::unique_ptr<DepthMap> map;  // declared last: releases the keyframe first
};

TEST_F(DepthMapTest, StartsWithoutKeyframeAndWithoutHypotheses) {
  EXPECT_FALSE(map->isValid());
  EXPECT_EQ(map->getMappedKeyframe(), nullptr);
  EXPECT_EQ(validCount(), 0);
  EXPECT_EQ(map->currentHypotheses()[0].blacklistCount, 0);
}

// A frame 80 pixels wide does not fit the map of 64. Each way of giving the map a keyframe must
// refuse it and leave the map without one.
TEST_F(DepthMapTest, RejectsBadSizes) {
  EXPECT_THROW(DepthMap(0, 10, smallK()), std::invalid_argument);
  EXPECT_THROW(DepthMap(10, -1, smallK()), std::invalid_argument);
  const std::shared_ptr<Frame> other =
      frameFromFloat(2, cv::Mat(kHeight, kWidth + 16, CV_32F, cv::Scalar(1)), smallK());
  EXPECT_THROW(map->initializeRandomly(other.get()), std::invalid_argument);
  EXPECT_THROW(map->createKeyFrame(other.get()), std::invalid_argument);
  EXPECT_THROW(map->setFromExistingKF(other.get()), std::invalid_argument);
  EXPECT_FALSE(map->isValid());
}

TEST_F(DepthMapTest, RandomInitialisationCoversTheGradientPixels) {
  std::srand(42);
  map->initializeRandomly(keyframe.get());
  ASSERT_TRUE(map->isValid());
  EXPECT_EQ(map->getMappedKeyframe(), keyframe.get());
  const float* maxGradients = keyframe->maxGradients(0);
  int expectedValid = 0;
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const DepthMapPixelHypothesis& h = map->hypothesisAt(x, y);
      // The outermost ring of pixels never gets a hypothesis: x runs from 1 to 62 and y from 1 to
      // 46.
      const bool inside = x >= 1 && y >= 1 && x <= kWidth - 2 && y <= kHeight - 2;
      const bool expected = inside && maxGradients[x + y * kWidth] > minUseGrad;
      ASSERT_EQ(h.valid, expected) << x << ", " << y;
      if (!expected) continue;
      ++expectedValid;
      sum += h.idepth;
      ASSERT_GE(h.idepth, 0.5f);
      ASSERT_LE(h.idepth, 1.5f);
      ASSERT_EQ(h.smoothedIdepth, h.idepth);
      // 0.125 is exact in binary floating point, so no tolerance is needed.
      ASSERT_EQ(h.idepthVar, 0.125f);
      ASSERT_EQ(h.smoothedIdepthVar, 0.125f);
      ASSERT_EQ(h.validityCount, 20);
    }
  }
  // Enough samples for the mean check below: a uniform spread of width 1 has a standard deviation
  // of about 0.29, so the mean of 500 values strays by about 0.013, well inside the 0.05 allowed.
  ASSERT_GT(expectedValid, 500);
  EXPECT_EQ(keyframe->validIdepthCount(), expectedValid) << "the keyframe's depth is set from the hypotheses";
  EXPECT_NEAR(keyframe->averageIdepth(), sum / expectedValid, 1e-5);
  EXPECT_NEAR(sum / expectedValid, 1.0, 0.05) << "uniform over 0.5 to 1.5";
}

TEST_F(DepthMapTest, RandomInitialisationRepeatsWithTheSameSeed) {
  std::srand(9);
  map->initializeRandomly(keyframe.get());
  // A copy, because the second initialisation overwrites the map's own hypotheses.
  const std::vector<DepthMapPixelHypothesis> first(map->currentHypotheses(),
                                                   map->currentHypotheses() + kWidth * kHeight);
  // Without this the generator would carry on from where the first run stopped and give other
  // depths.
  std::srand(9);
  map->initializeRandomly(keyframe.get());
  for (int i = 0; i < kWidth * kHeight; ++i) {
    ASSERT_EQ(map->currentHypotheses()[i].valid, first[i].valid) << i;
    ASSERT_EQ(map->currentHypotheses()[i].idepth, first[i].idepth) << i;
  }
}

TEST_F(DepthMapTest, RandomInitialisationClearsTheBorderOfAnEarlierMap) {
  map->initializeRandomly(keyframe.get());
  // Initialisation puts no depths on the border, so these two planted hypotheses would survive
  // into the next keyframe's map unless it clears them.
  map->hypothesisAt(0, 5) = DepthMapPixelHypothesis(3.0f, 0.1f, 50);
  map->hypothesisAt(kWidth - 1, kHeight - 1) = DepthMapPixelHypothesis(3.0f, 0.1f, 50);
  const std::shared_ptr<Frame> next = frameFromFloat(2, halfTextured(2), smallK());
  map->initializeRandomly(next.get());
  EXPECT_FALSE(map->hypothesisAt(0, 5).valid);
  EXPECT_FALSE(map->hypothesisAt(kWidth - 1, kHeight - 1).valid);
  map->invalidate();  // before the frame goes
}

TEST_F(DepthMapTest, GroundTruthInitialisationTakesThePositiveDepths) {
  cv::Mat depth(kHeight, kWidth, CV_32F, cv::Scalar(2.0f));
  // cv::Mat::at takes row then column, while hypothesisAt takes x then y: the NaN written at (10,
  // 11) is checked below as hypothesisAt(11, 10).
  depth.at<float>(10, 10) = -1;
  depth.at<float>(10, 11) = std::nanf("");
  // The depth has to be on the frame first, since the map initialises from what the frame keeps. A
  // depth of 2 becomes an inverse depth of 0.5.
  keyframe->setDepthFromGroundTruth(depth.ptr<float>());
  map->initializeFromGTDepth(keyframe.get());
  const DepthMapPixelHypothesis& h = map->hypothesisAt(9, 10);
  ASSERT_TRUE(h.valid);
  EXPECT_FLOAT_EQ(h.idepth, 0.5f);
  EXPECT_FLOAT_EQ(h.smoothedIdepth, 0.5f);
  EXPECT_FLOAT_EQ(h.idepthVar, 0.0001f);
  EXPECT_EQ(h.validityCount, 20);
  EXPECT_FALSE(map->hypothesisAt(10, 10).valid);
  EXPECT_FALSE(map->hypothesisAt(11, 10).valid);
  EXPECT_FALSE(map->hypothesisAt(50, 10).valid) << "no gradient: no ground-truth depth kept by the frame";
}

// The map holds the keyframe's use lock while it maps it, so the frame's
// data cannot be minimised away; invalidate gives the keyframe back.
TEST_F(DepthMapTest, MappedKeyframeStaysInMemoryUntilInvalidated) {
  map->initializeRandomly(keyframe.get());
  const auto minimiseElsewhere = [this] {
    // std::launch::async forces a separate thread, so the attempt competes with the lock taken on
    // the test's thread; get waits for its result.
    return std::async(std::launch::async, [this] { return keyframe->minimizeInMemory(); }).get();
  };
  EXPECT_FALSE(minimiseElsewhere());
  map->invalidate();
  EXPECT_FALSE(map->isValid());
  EXPECT_TRUE(minimiseElsewhere());
  map->invalidate();  // a second time does nothing
}

TEST_F(DepthMapTest, FinalisedKeyframeIsRestoredFromItsReactivationData) {
  std::srand(3);
  map->initializeRandomly(keyframe.get());
  // A blacklisted pixel (in the flat half, where nothing fills it), and a uniform block that
  // smoothing keeps.
  map->hypothesisAt(45, 20) = DepthMapPixelHypothesis();
  // An invalid pixel still carries state: the blacklist count has to pass through the reactivation
  // data although there is no depth to store.
  map->hypothesisAt(45, 20).blacklistCount = -2;
  for (int y = 5; y < 15; ++y)
    for (int x = 5; x < 15; ++x) map->hypothesisAt(x, y) = DepthMapPixelHypothesis(0.7f, 0.7f, 0.01f, 0.01f, 10);
  map->finalizeKeyFrame();
  ASSERT_TRUE(keyframe->hasReActivationData());
  EXPECT_TRUE(keyframe->depthUpdated.load());
  // Taken before another keyframe replaces the hypotheses, as the reference for the restored
  // values.
  const std::vector<DepthMapPixelHypothesis> finished(map->currentHypotheses(),
                                                      map->currentHypotheses() + kWidth * kHeight);

  // Set to non-zero values so that the zeros expected below show that restoring resets both
  // counters.
  keyframe->framesTrackedCount = 7;
  keyframe->depthUpdatesCount = 3;
  const std::shared_ptr<Frame> other = frameFromFloat(2, halfTextured(5), smallK());
  // Overwrites the map with another keyframe's depths, so what is found after restoring must come
  // from the data stored in the first keyframe.
  map->initializeRandomly(other.get());
  ASSERT_TRUE(map->setFromExistingKF(keyframe.get()));
  EXPECT_EQ(map->getMappedKeyframe(), keyframe.get());
  EXPECT_EQ(keyframe->framesTrackedCount.load(), 0);
  EXPECT_EQ(keyframe->depthUpdatesCount.load(), 0);

  EXPECT_EQ(map->hypothesisAt(45, 20).blacklistCount, -2);
  EXPECT_FALSE(map->hypothesisAt(45, 20).valid);
  // Stays two pixels inside the block of 5 to 14, so neighbours up to two pixels away also hold
  // 0.7 and averaging them leaves 0.7.
  for (int y = 7; y < 13; ++y) {
    for (int x = 7; x < 13; ++x) {
      const DepthMapPixelHypothesis& h = map->hypothesisAt(x, y);
      ASSERT_TRUE(h.valid) << x << ", " << y;
      // Raw inverse depth and variance come back exactly; only the smoothed value is computed anew
      // and needs a tolerance.
      EXPECT_EQ(h.idepth, finished[x + y * kWidth].idepth);
      EXPECT_EQ(h.idepthVar, finished[x + y * kWidth].idepthVar);
      EXPECT_EQ(h.validityCount, 10);
      EXPECT_NEAR(h.smoothedIdepth, 0.7f, 1e-6f) << "smoothed again after restoring";
    }
  }
}

// A refused restoration returns false and leaves the current keyframe mapped, with as many valid
// hypotheses as before.
TEST_F(DepthMapTest, KeyframeWithoutReactivationDataIsNotRestored) {
  map->initializeRandomly(keyframe.get());
  const int before = validCount();
  const std::shared_ptr<Frame> fresh = frameFromFloat(2, halfTextured(5), smallK());
  EXPECT_FALSE(map->setFromExistingKF(fresh.get()));
  EXPECT_EQ(map->getMappedKeyframe(), keyframe.get());
  EXPECT_EQ(validCount(), before);
}

TEST_F(DepthMapTest, OperationsWithoutKeyframeDoNothing) {
  map->finalizeKeyFrame();
  map->updateKeyframe({frameFromFloat(2, halfTextured(5), smallK())});
  map->debugPlotDepthMap();
  EXPECT_FALSE(map->isValid());
  EXPECT_EQ(validCount(), 0);
}

TEST_F(DepthMapTest, TimingRatesAreSampledAtMostOnceASecond) {
  const std::shared_ptr<Frame> other = frameFromFloat(2, halfTextured(5), smallK());
  map->initializeRandomly(keyframe.get());
  map->finalizeKeyFrame();
  map->finalizeKeyFrame();
  // A reference, so the checks below see each later change of the counters and rates.
  const DepthMap::Timings& t = map->timings();
  ASSERT_EQ(t.count[DepthMap::kFinalize], 2);
  // Each finalisation fills holes once and regularises once, so two calls count two of both.
  EXPECT_EQ(t.count[DepthMap::kFillHoles], 2);
  EXPECT_EQ(t.count[DepthMap::kRegularize], 2);
  EXPECT_GT(t.ms[DepthMap::kFinalize], 0.0f);

  // The time points are passed in, so seconds can go by without the test waiting.
  const DepthMap::Clock::time_point start = DepthMap::Clock::now();
  map->addTimingSample(start);
  map->addTimingSample(start + std::chrono::milliseconds(500));
  EXPECT_EQ(t.count[DepthMap::kFinalize], 2) << "within a second nothing is sampled";
  EXPECT_EQ(t.rate[DepthMap::kFinalize], 0.0f);

  // A sample turns the counts into rates and clears them. With 5 s elapsed, two calls give 0.2 * 2
  // / 5 = 0.08, under the bound of 0.1 below.
  map->addTimingSample(start + std::chrono::seconds(5));
  EXPECT_EQ(t.count[DepthMap::kFinalize], 0);
  EXPECT_GT(t.rate[DepthMap::kFinalize], 0.0f);
  EXPECT_LE(t.rate[DepthMap::kFinalize], 0.2f * 2 / 4.0f) << "0.2 * count / elapsed, elapsed above 4 s";
  // Copied, since the next sample changes the value behind t.
  const float rate = t.rate[DepthMap::kFinalize];
  map->addTimingSample(start + std::chrono::seconds(7));
  // With a count of zero only the 0.8 share of the old rate remains, for example 0.08 becomes
  // 0.064.
  EXPECT_FLOAT_EQ(t.rate[DepthMap::kFinalize], 0.8f * rate) << "no calls since: the rate decays";
}

TEST_F(DepthMapTest, DebugPlotPaintsHypothesesOverTheKeyframe) {
  map->initializeRandomly(keyframe.get());
  map->hypothesisAt(10, 10) = DepthMapPixelHypothesis(0.5f, 0.1f, 5);
  map->hypothesisAt(40, 10) = DepthMapPixelHypothesis();
  // This pixel lies in the flat half, where the keyframe's grey is 80, so an undrawn pixel shows
  // as 80 in all three channels.
  map->hypothesisAt(40, 10).blacklistCount = -2;
  debugDisplay = 1;
  map->debugPlotDepthMap();
  // Held by reference: the second plot is read through the same variable after debugDisplay
  // changes.
  const cv::Mat& image = map->debugImageDepth();
  ASSERT_EQ(image.type(), CV_8UC3);
  EXPECT_EQ(image.at<cv::Vec3b>(10, 10), cv::Vec3b(128, 128, 0));
  EXPECT_EQ(image.at<cv::Vec3b>(10, 40), cv::Vec3b::all(80)) << "the grey keyframe where nothing is drawn";
  debugDisplay = 2;
  map->debugPlotDepthMap();
  // Channels are in blue, green, red order, so this is pure red.
  EXPECT_EQ(image.at<cv::Vec3b>(10, 40), cv::Vec3b(0, 0, 255)) << "blacklisted pixels in the validity display";
}

}  // namespace
}  // namespace velan

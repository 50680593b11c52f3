// Keyframe updates with reference frames: which frame a pixel is observed
// in (frame skipping, reactivated keyframes, tracking masks), blacklisting
// of ambiguous pixels, fusion, and when the keyframe's depth is written.
#include <algorithm>
#include <cmath>
#include <deque>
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

using namespace depthmap_test::synthetic_camera;

float smoothTexture(float x, float y) {
  return 128 + 50 * std::sin(0.7f * x + 0.3f * y) + 30 * std::sin(0.23f * x - 0.5f * y);
}
float periodicTexture(float x, float) { return 128 + 60 * std::sin(2 * static_cast<float>(M_PI) * x / 5); }

// The texture seen by a camera moved sideways by baseline in front of a
// plane parallel to the image at inverse depth planeIdepth.
cv::Mat view(float (*texture)(float, float), double baseline = 0, float planeIdepth = 0.8f) {
  const float dx = kFocal * static_cast<float>(baseline) * planeIdepth;
  cv::Mat image(kHeight, kWidth, CV_32F);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) image.at<float>(y, x) = texture(x + dx, static_cast<float>(y));
  return image;
}

Eigen::Isometry3d sideways(double baseline) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation().x() = baseline;
  return pose;
}

class DepthMapObservationTest : public ::testing::Test {
 protected:
  void start(float (*texture)(float, float) = smoothTexture) {
    map.reset();
    keyframe = frameFromFloat(1, view(texture), syntheticK());
    map = std::make_unique<DepthMap>(kWidth, kHeight, syntheticK());
    map->initializeFromGTDepth(keyframe.get());  // no depth: an empty map
    keyframe->depthUpdated = false;
  }
  // A frame tracked on the keyframe from a sideways position.
  std::shared_ptr<Frame> reference(int id, double baseline, float (*texture)(float, float) = smoothTexture) {
    std::shared_ptr<Frame> frame = frameFromFloat(id, view(texture, baseline), syntheticK());
    frame->pose->setParent(keyframe->pose, toSim3(sideways(baseline)));
    return frame;
  }
  // Hypotheses of the plane's inverse depth over a block, smoothed already.
  void plantBlock(float variance, int validity) {
    for (int y = 40; y < 60; ++y)
      for (int x = 60; x < 90; ++x)
        map->hypothesisAt(x, y) = DepthMapPixelHypothesis(0.8f, 0.8f, variance, variance, validity);
  }
  int count(bool (*predicate)(const DepthMapPixelHypothesis&)) const {
    int n = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) n += predicate(map->currentHypotheses()[i]) ? 1 : 0;
    return n;
  }
  static bool isValid(const DepthMapPixelHypothesis& h) { return h.valid; }

  void TearDown() override { map.reset(); }

  SettingsGuard settings;
  std::shared_ptr<Frame> keyframe;
  std::unique_ptr<DepthMap> map;
};

TEST_F(DepthMapObservationTest, NewHypothesesOnAPlaneAtItsInverseDepth) {
  start();
  map->updateKeyframe({reference(2, 0.05)});
  int created = 0, onPlane = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const DepthMapPixelHypothesis& h = map->currentHypotheses()[i];
    if (!h.valid || h.validityCount != 5) continue;  // created by stereo, not filled
    ++created;
    if (std::fabs(h.idepth - 0.8f) < 0.01f) ++onPlane;
  }
  EXPECT_GT(created, 2000);
  EXPECT_GT(onPlane, 0.98 * created);
  EXPECT_EQ(keyframe->depthUpdatesCount.load(), 1);
  EXPECT_EQ(keyframe->depthUpdatesTotal.load(), 1);
}

TEST_F(DepthMapObservationTest, KeyframeDepthIsWrittenOnlyOnceTheTrackerHasTakenTheLast) {
  start();
  keyframe->depthUpdated = true;  // the frame thread has not tracked on the previous depth yet
  const std::vector<float> before(keyframe->idepth(0), keyframe->idepth(0) + kWidth * kHeight);
  map->updateKeyframe({reference(2, 0.05)});
  ASSERT_GT(count(isValid), 2000);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), keyframe->idepth(0))) << "left for a later update";

  keyframe->depthUpdated = false;
  map->updateKeyframe({reference(3, 0.05)});
  EXPECT_TRUE(keyframe->depthUpdated.load());
  EXPECT_EQ(keyframe->validIdepthCount(), count(isValid));
}

// After a successful update along a short segment (below 3 pixels) the
// pixel waits for a later reference frame: at least 3 frames, more when
// the keyframe has been tracked often, tripled below 1.5 pixels.
TEST_F(DepthMapObservationTest, ShortBaselinesPostponeThePixelsNextObservation) {
  struct Case {
    const char* name;
    double segment;     // pixels between the ends of the searched interval
    int framesTracked;  // by the keyframe, with no depth update so far
    int expectedSkip;
  };
  const Case cases[] = {
      {"segment 2, 20 frames tracked: 20 / 5", 2.00005, 20, 4},
      {"segment 2, 5 frames tracked: at least 3", 2.00005, 5, 3},
      {"segment 1, 5 frames tracked: tripled", 1.00005, 5, 9},
  };
  const float sigma = 0.01f;
  for (const Case& c : cases) {
    start();
    plantBlock(sigma * sigma, 20);
    keyframe->framesTrackedCount = c.framesTracked;
    keyframe->depthUpdatesCount = 0;
    // Interval 0.8 +- 2 sigma: segment = focal * baseline * 4 sigma.
    const double baseline = c.segment / (kFocal * 4 * sigma);
    map->updateKeyframe({reference(10, baseline)});
    int updated = 0;
    for (int y = 42; y < 58; ++y) {
      for (int x = 62; x < 88; ++x) {
        const DepthMapPixelHypothesis& h = map->hypothesisAt(x, y);
        if (!h.valid || h.validityCount != 25) continue;
        ++updated;
        ASSERT_EQ(h.stereoSkipUntilId, 10.0f + c.expectedSkip) << c.name << " at " << x << ", " << y;
        ASSERT_LT(h.idepthVar, sigma * sigma) << c.name << ": fusion lowers the variance";
        ASSERT_NEAR(h.idepth, 0.8f, 0.002f) << c.name;
      }
    }
    EXPECT_GT(updated, 100) << c.name;
  }
}

TEST_F(DepthMapObservationTest, PostponedPixelsWaitForAFrameWithTheirId) {
  start();
  const float sigma = 0.01f;
  plantBlock(sigma * sigma, 20);
  keyframe->framesTrackedCount = 20;
  map->updateKeyframe({reference(10, 2.00005 / (kFocal * 4 * sigma))});  // postpones to id 14
  const DepthMapPixelHypothesis probe = map->hypothesisAt(70, 50);
  ASSERT_EQ(probe.stereoSkipUntilId, 14.0f);

  map->updateKeyframe({reference(12, 0.05)});
  EXPECT_EQ(map->hypothesisAt(70, 50).validityCount, probe.validityCount) << "frame 12 is too early";
  EXPECT_EQ(map->hypothesisAt(70, 50).idepth, probe.idepth);

  // Of frames 12 to 15, pixels waiting for 14 use frame 14.
  map->updateKeyframe({reference(12, 0.0), reference(13, 0.0), reference(14, 0.05), reference(15, 0.0)});
  EXPECT_EQ(map->hypothesisAt(70, 50).validityCount, probe.validityCount + 5);
}

TEST_F(DepthMapObservationTest, NewHypothesesComeFromTheOldestFrameOrTheNewestForAReactivatedKeyframe) {
  for (const bool reactivated : {false, true}) {
    start();
    if (reactivated) {
      map->finalizeKeyFrame();
      ASSERT_TRUE(map->setFromExistingKF(keyframe.get()));
    }
    // The oldest frame has no baseline, the newest has one.
    map->updateKeyframe({reference(2, 0.0), reference(3, 0.05)});
    const int valid = count(isValid);
    if (reactivated)
      EXPECT_GT(valid, 2000) << "reactivated: the newest frame";
    else
      EXPECT_EQ(valid, 0) << "the oldest frame";
  }
}

TEST_F(DepthMapObservationTest, TrackingMaskOfAFrameTrackedOnTheKeyframeExcludesPixels) {
  struct Case {
    const char* name;
    bool trackedOnKeyframe;
    bool withMask;
    bool created;
  };
  const Case cases[] = {
      {"tracked on the keyframe, nothing tracked well", true, true, false},
      {"tracked on the keyframe, no mask", true, false, true},
      {"pose from elsewhere: its mask does not refer to this keyframe", false, true, true},
  };
  for (const Case& c : cases) {
    start();
    std::shared_ptr<Frame> frame = reference(2, 0.05);
    // Tracked on another keyframe, itself at the mapped keyframe's pose.
    const std::shared_ptr<Frame> otherKeyframe = frameFromFloat(9, view(smoothTexture), syntheticK());
    otherKeyframe->pose->setParent(keyframe->pose, Sophus::Sim3Group<double>());
    if (!c.trackedOnKeyframe) frame->pose->setParent(otherKeyframe->pose, toSim3(sideways(0.05)));
    if (c.withMask) {
      unsigned char* mask = frame->getOrCreateTrackedPixelMask();
      std::fill(mask, mask + (kWidth >> 3) * (kHeight >> 3), 0);
    }
    map->updateKeyframe({frame});
    EXPECT_EQ(count(isValid) > 2000, c.created) << c.name;
    EXPECT_EQ(count(isValid) == 0, !c.created) << c.name;
  }
}

// Every match on a periodic texture is ambiguous: each failed creation
// lowers the pixel's blacklist count; below -1 the pixel is left alone.
TEST_F(DepthMapObservationTest, AmbiguousPixelsAreBlacklisted) {
  start(periodicTexture);
  const auto blacklisted = [this](int level) {
    int n = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) n += map->currentHypotheses()[i].blacklistCount == level ? 1 : 0;
    return n;
  };
  std::vector<std::shared_ptr<Frame>> frames;
  for (int id = 2; id <= 4; ++id) frames.push_back(reference(id, 10.3 / (kFocal * 0.8), periodicTexture));
  map->updateKeyframe({frames[0]});
  const int once = blacklisted(-1);
  EXPECT_GT(once, 2000);
  EXPECT_EQ(count(isValid), 0);
  map->updateKeyframe({frames[1]});
  EXPECT_EQ(blacklisted(-2), once);
  map->updateKeyframe({frames[2]});
  EXPECT_EQ(blacklisted(-2), once) << "blacklisted pixels are not searched again";
  EXPECT_EQ(blacklisted(-3), 0);
}

TEST_F(DepthMapObservationTest, HypothesisWhereTheKeyframeHasNoGradientIsDropped) {
  start([](float, float) { return 90.0f; });
  map->hypothesisAt(50, 50) = DepthMapPixelHypothesis(0.8f, 0.8f, 0.01f, 0.01f, 30);
  map->updateKeyframe({reference(2, 0.05)});
  EXPECT_FALSE(map->hypothesisAt(50, 50).valid);
}

TEST_F(DepthMapObservationTest, StereoDebugImagesShowTheOutcomeOfEveryPixel) {
  // The switch is process-wide: later tests of this program run without it.
  struct PlotSwitch {
    PlotSwitch() { plotStereoImages = true; }
    ~PlotSwitch() { plotStereoImages = false; }
  } plotSwitch;
  std::srand(4);
  start();
  map->updateKeyframe({reference(2, 0.05)});
  const cv::Mat& handling = map->debugImageHypothesisHandling();
  const cv::Mat& lines = map->debugImageStereoLines();
  ASSERT_EQ(handling.size(), cv::Size(kWidth, kHeight));
  ASSERT_EQ(lines.size(), cv::Size(kWidth, kHeight));
  int createdPainted = 0, created = 0;
  for (int y = 3; y < kHeight - 3; ++y)
    for (int x = 3; x < kWidth - 3; ++x) {
      if (map->hypothesisAt(x, y).validityCount != 5) continue;  // created by stereo
      ++created;
      createdPainted += handling.at<cv::Vec3b>(y, x) == cv::Vec3b(255, 255, 255) ? 1 : 0;
    }
  EXPECT_GT(created, 2000);
  EXPECT_EQ(createdPainted, created);
  int coloured = 0;  // searched segments are drawn green to red over the grey frames
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const cv::Vec3b c = lines.at<cv::Vec3b>(y, x);
      coloured += c[0] != c[1] ? 1 : 0;
    }
  EXPECT_GT(coloured, 100);
}

}  // namespace
}  // namespace velan

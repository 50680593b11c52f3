// SE(3) tracking on keyframe/frame pairs rendered from synthetic scenes, the
// keyframe carrying the renderer's true depth: recovered motions, the verdicts
// on frames that cannot be tracked, and what a tracking call writes.
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slam/tracking/SE3TrackerTestSupport.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/tracking/TrackingReference.h"

namespace velan {
namespace {

using namespace se3_testing;

struct MotionCase {
  const char* name;
  Eigen::Vector3d translation;      // metres, frame to keyframe
  Eigen::Vector3d rotationDegrees;  // rotation vector
};

// Motions of a few pixels (the 640 x 480 camera has a focal length of 512
// pixels and sees the scene at 1.5 m to 6 m) and rotations of up to 3 degrees.
const MotionCase kSmallMotions[] = {
    {"translation x", {0.04, 0, 0}, {0, 0, 0}},
    {"translation y", {0, 0.04, 0}, {0, 0, 0}},
    {"translation z", {0, 0, 0.1}, {0, 0, 0}},
    {"rotation x", {0, 0, 0}, {2, 0, 0}},
    {"rotation y", {0, 0, 0}, {0, 2, 0}},
    {"rotation z", {0, 0, 0}, {0, 0, 3}},
    {"mixed", {0.03, -0.02, 0.05}, {1, -1.5, 1}},
};

// The 640 x 480 pair of the default scene and its views after each small
// motion, rendered once for the tests that use them.
struct SmallMotionViews {
  RenderedPair pair = defaultScenePair(640, 480);
  std::vector<cv::Mat> images;
  SmallMotionViews() {
    for (const MotionCase& c : kSmallMotions) images.push_back(pair.imageAt(motionOf(c.translation, c.rotationDegrees)));
  }
};
const SmallMotionViews& smallMotionViews() {
  static const SmallMotionViews views;
  return views;
}

TEST(SE3TrackerSceneTest, RecoversSmallMotionsOfTheDefaultScene) {
  const RenderedPair& pair = smallMotionViews().pair;
  const std::unique_ptr<Frame> keyframe = pair.keyframe();
  TrackingReference reference;
  reference.importFrame(keyframe.get());
  reference.makePointCloud(0);
  const Eigen::Vector3f* points = reference.pointPositions[0];
  const int pointCount = reference.pointCount[0];
  ASSERT_GT(pointCount, 100000) << "the scene is textured enough for semi-dense depth";

  // The engine's frame tracker does not iterate on level 4; the default
  // schedule does.
  for (const int coarseIterations : {0, 100}) {
    for (std::size_t m = 0; m < std::size(kSmallMotions); ++m) {
      const MotionCase& c = kSmallMotions[m];
      const SE3 motion = motionOf(c.translation, c.rotationDegrees);
      const std::unique_ptr<Frame> frame = frameOfImage(2, smallMotionViews().images[m], pair.K());
      SE3Tracker tracker(640, 480, pair.K());
      tracker.settings.iterationLimit[4] = coarseIterations;
      const SE3 estimate = tracker.trackFrame(&reference, frame.get(), SE3());

      const std::string name = std::string(c.name) + ", level-4 iterations " + std::to_string(coarseIterations);
      EXPECT_FALSE(tracker.hasDiverged) << name;
      EXPECT_TRUE(tracker.trackingOk) << name;
      const MotionError error = motionError(motion, estimate, points, pointCount, pair.camera());
      EXPECT_GT(error.points, pointCount / 2) << name;
      // Guards of the level reached: at most 0.175 px and 0.032 degrees here.
      EXPECT_LT(error.rmsPixels, 0.2) << name;
      EXPECT_LT(error.rotationDegrees, 0.036) << name;
    }
  }
}

// The good test judges a result by the share of residuals below about 40
// intensity levels. On texture whose contrast is far above that bound, a
// frame that does not show the keyframe's view leaves most points bad.
TEST(SE3TrackerSceneTest, FramesThatDoNotMatchHighContrastTextureAreNotOk) {
  const RenderedPair pair = blockPicturePair(320, 240);
  const std::unique_ptr<Frame> keyframe = pair.keyframe();
  struct Case {
    const char* name;
    std::unique_ptr<Frame> frame;
    bool ok;
  };
  std::vector<Case> cases;
  cases.push_back({"small motion (control)", pair.frameAt(motionOf({0.03, 0, 0}, {0, 0, 0})), true});
  cases.push_back({"flat black frame", flatFrame(2, 320, 240, pair.K(), 0), false});
  cases.push_back({"flat mid-grey frame", flatFrame(2, 320, 240, pair.K(), 122), false});
  cases.push_back({"flat white frame", flatFrame(2, 320, 240, pair.K(), 255), false});
  cases.push_back({"turned 20 degrees", pair.frameAt(motionOf({0, 0, 0}, {0, 20, 0})), false});
  cases.push_back({"rolled 30 degrees", pair.frameAt(motionOf({0, 0, 0}, {0, 0, 30})), false});
  cases.push_back({"1 m sideways", pair.frameAt(motionOf({1, 0, 0}, {0, 0, 0})), false});

  for (Case& c : cases) {
    TrackingReference reference;
    reference.importFrame(keyframe.get());
    SE3Tracker tracker(320, 240, pair.K());
    tracker.settings.iterationLimit[4] = 0;
    tracker.trackFrame(&reference, c.frame.get(), SE3());
    EXPECT_FALSE(tracker.hasDiverged) << c.name << ": the keyframe's points stay in view";
    EXPECT_EQ(tracker.trackingOk, c.ok) << c.name << ": good " << tracker.goodPointCount << ", bad "
                                        << tracker.badPointCount;
  }
}

// Divergence: too few of the keyframe's points can be warped into the frame.
TEST(SE3TrackerSceneTest, DivergesWithoutKeyframePointsInView) {
  const RenderedPair& pair = defaultScenePair320();
  const std::unique_ptr<Frame> texturedKeyframe = pair.keyframe();
  // No gradient, so the ground-truth depth keeps no pixel.
  std::unique_ptr<Frame> flatKeyframe = flatFrame(1, 320, 240, pair.K(), 128);
  const std::vector<float> depth(320 * 240, 2.0f);
  flatKeyframe->setDepthFromGroundTruth(depth.data());
  ASSERT_EQ(flatKeyframe->validIdepthCount(), 0);

  const SE3 turnedAway = motionOf({0, 0, 0}, {0, 90, 0});
  struct Case {
    const char* name;
    Frame* keyframe;
    std::unique_ptr<Frame> frame;
    SE3 start;
  };
  std::vector<Case> cases;
  cases.push_back({"keyframe without texture", flatKeyframe.get(), frameOfImage(2, pair.keyframeImage(), pair.K()), SE3()});
  cases.push_back({"frame turned 90 degrees away, started at its pose", texturedKeyframe.get(),
                   pair.frameAt(turnedAway), turnedAway});

  for (Case& c : cases) {
    TrackingReference reference;
    reference.importFrame(c.keyframe);
    SE3Tracker tracker(320, 240, pair.K());
    tracker.settings.iterationLimit[4] = 0;
    const SE3 result = tracker.trackFrame(&reference, c.frame.get(), c.start);
    EXPECT_TRUE(tracker.hasDiverged) << c.name;
    EXPECT_FALSE(tracker.trackingOk) << c.name;
    EXPECT_EQ(result.log().norm(), 0.0) << c.name << ": identity";
    EXPECT_EQ(c.frame->pose->parentPose, nullptr) << c.name << ": pose record not written";
    EXPECT_EQ(c.frame->trackingResidual.load(), 0.0f) << c.name;
    EXPECT_EQ(c.keyframe->framesTrackedCount.load(), 0) << c.name;
  }
}

// Without an accepted step the start estimate comes back (through single
// precision) with a final residual of 0: a frame identical to the keyframe
// from the identity, and a flat frame, whose zero gradient gives no step.
TEST(SE3TrackerSceneTest, WithoutAnAcceptedStepTheStartComesBack) {
  const RenderedPair& pair = defaultScenePair320();
  const std::unique_ptr<Frame> keyframe = pair.keyframe();
  struct Case {
    const char* name;
    std::unique_ptr<Frame> frame;
    SE3 start;
  };
  std::vector<Case> cases;
  cases.push_back({"identical frame", frameOfImage(2, pair.keyframeImage(), pair.K()), SE3()});
  cases.push_back({"flat frame", flatFrame(2, 320, 240, pair.K(), 128), motionOf({0.02, -0.01, 0.03}, {0.5, 1, -0.5})});
  for (Case& c : cases) {
    TrackingReference reference;
    reference.importFrame(keyframe.get());
    SE3Tracker tracker(320, 240, pair.K());
    const SE3 result = tracker.trackFrame(&reference, c.frame.get(), c.start);
    EXPECT_FALSE(tracker.hasDiverged) << c.name;
    EXPECT_EQ(tracker.finalResidual, 0.0f) << c.name;
    EXPECT_LT((result.inverse() * c.start).log().norm(), 1e-6) << c.name;
  }
}

TEST(SE3TrackerSceneTest, TrackingWritesTheFramePoseMaskAndKeyframeCount) {
  const RenderedPair& pair = defaultScenePair320();
  const std::unique_ptr<Frame> keyframe = pair.keyframe();
  const SE3 motion = motionOf({0.03, 0.01, 0}, {0, 1, 0});
  const std::unique_ptr<Frame> frame = pair.frameAt(motion);
  TrackingReference reference;
  reference.importFrame(keyframe.get());
  SE3Tracker tracker(320, 240, pair.K());
  tracker.settings.iterationLimit[4] = 0;
  const SE3 result = tracker.trackFrame(&reference, frame.get(), SE3());
  ASSERT_TRUE(tracker.trackingOk);

  EXPECT_EQ(keyframe->framesTrackedCount.load(), 1);
  EXPECT_FLOAT_EQ(frame->trackingResidual.load(), tracker.finalResidual / tracker.usageShare);
  EXPECT_GT(tracker.finalResidual, 0.0f);
  ASSERT_EQ(frame->pose->parentPose, keyframe->pose);
  const FramePoseStruct::Sim3 toParent = frame->pose->toParent;
  EXPECT_NEAR(toParent.scale(), 1.0, 1e-12);
  EXPECT_LT((toParent.translation() - result.translation()).norm(), 1e-6);
  EXPECT_LT((Sophus::SO3Group<double>(toParent.quaternion()).inverse() * result.so3()).log().norm(), 1e-6);

  // The mask holds the last level-3 evaluation: 1 for a good point, 0 for a bad
  // one or one outside the image, and 255 where the keyframe has no point.
  const unsigned char* mask = frame->trackedPixelMask();
  ASSERT_NE(mask, nullptr);
  const int pixels = frame->width(3) * frame->height(3);
  std::vector<bool> hasPoint(pixels, false);
  int ones = 0, zeros = 0;
  for (int k = 0; k < reference.pointCount[3]; ++k) {
    const int i = reference.pointPixelIndex[3][k];
    hasPoint[i] = true;
    ones += mask[i] == 1;
    zeros += mask[i] == 0;
  }
  EXPECT_EQ(ones, static_cast<int>(tracker.goodPointCount));
  EXPECT_EQ(ones + zeros, reference.pointCount[3]);
  EXPECT_EQ(zeros, reference.pointCount[3] - tracker.warpedCount + static_cast<int>(tracker.badPointCount));
  int untouched = 0;
  for (int i = 0; i < pixels; ++i) untouched += !hasPoint[i] && mask[i] == 255;
  EXPECT_EQ(untouched, pixels - reference.pointCount[3]);
}

TEST(SE3TrackerSceneTest, RepeatedTrackingGivesIdenticalResults) {
  const RenderedPair& pair = defaultScenePair320();
  const std::unique_ptr<Frame> keyframe = pair.keyframe();
  const std::unique_ptr<Frame> frame = pair.frameAt(motionOf({0.02, 0, 0.02}, {1, 0, 0}));
  SE3 results[2];
  float residuals[2];
  for (int run = 0; run < 2; ++run) {
    TrackingReference reference;
    reference.importFrame(keyframe.get());
    SE3Tracker tracker(320, 240, pair.K());
    results[run] = tracker.trackFrame(&reference, frame.get(), SE3());
    residuals[run] = tracker.finalResidual;
  }
  EXPECT_EQ(results[0].matrix(), results[1].matrix());
  EXPECT_EQ(residuals[0], residuals[1]);
}

// --- Permanent reference -----------------------------------------------------

class PermanentReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyframe = pair.keyframe();
    TrackingReference reference;
    reference.importFrame(keyframe.get());
    keyframe->setPermaRef(&reference);
    ASSERT_GT(keyframe->permaRefCount, 500);
  }

  const RenderedPair& pair = smallMotionViews().pair;
  std::unique_ptr<Frame> keyframe;
};

// The test alignment refines a reference-to-frame motion (the opposite
// direction to trackFrame) on level 4 with a few iterations only.
TEST_F(PermanentReferenceTest, TrackingImprovesTheReferenceToFrameMotion) {
  for (std::size_t m = 0; m < std::size(kSmallMotions); ++m) {
    const MotionCase& c = kSmallMotions[m];
    const SE3 motion = motionOf(c.translation, c.rotationDegrees);
    const std::unique_ptr<Frame> frame = frameOfImage(2, smallMotionViews().images[m], pair.K());
    SE3Tracker tracker(640, 480, pair.K());
    const SE3 referenceToFrame = tracker.trackFrameOnPermaref(keyframe.get(), frame.get(), SE3());
    EXPECT_FALSE(tracker.hasDiverged) << c.name;
    EXPECT_TRUE(tracker.trackingOk) << c.name;
    const Eigen::Vector3f* points = keyframe->permaRefPositions.data();
    const MotionError before = motionError(motion, SE3(), points, keyframe->permaRefCount, pair.camera());
    const MotionError after =
        motionError(motion, referenceToFrame.inverse(), points, keyframe->permaRefCount, pair.camera());
    // Guards of the level reached: at most 8.4 % of the error left, 0.65 px.
    EXPECT_LT(after.rmsPixels, 0.1 * before.rmsPixels) << c.name << ": " << before.rmsPixels << " px before";
    EXPECT_LT(after.rmsPixels, 0.75) << c.name;
    EXPECT_EQ(frame->pose->parentPose, nullptr) << c.name << ": the frame is not written";
  }
}

TEST_F(PermanentReferenceTest, OverlapIsTheShareOfStoredPointsInView) {
  const std::vector<Eigen::Vector3f>& points = keyframe->permaRefPositions;
  // Moving back by 0.5 m keeps every point in view, each counted with its
  // depth ratio.
  double backRatioSum = 0;
  for (int k = 0; k < keyframe->permaRefCount; ++k) backRatioSum += points[k].z() / (points[k].z() + 0.5);
  struct Case {
    const char* name;
    SE3 referenceToFrame;
    double share;
    double tolerance;
  };
  const Case cases[] = {
      {"same view", SE3(), 1.0, 1e-6},
      {"0.5 m back", motionOf({0, 0, 0.5}, {0, 0, 0}), backRatioSum / keyframe->permaRefCount, 1e-4},
      {"turned 90 degrees", motionOf({0, 0, 0}, {0, 90, 0}), 0.0, 0.0},
  };
  SE3Tracker tracker(640, 480, pair.K());
  for (const Case& c : cases) {
    const float share = tracker.checkPermaRefOverlap(keyframe.get(), c.referenceToFrame);
    EXPECT_NEAR(share, c.share, c.tolerance) << c.name;
    EXPECT_EQ(tracker.usageShare, share) << c.name;
  }
  // An empty stored cloud overlaps nothing.
  const std::unique_ptr<Frame> empty = flatFrame(3, 640, 480, pair.K(), 0);
  EXPECT_EQ(tracker.checkPermaRefOverlap(empty.get(), SE3()), 0.0f);
}

TEST_F(PermanentReferenceTest, FramesOfAnotherSizeOrEmptyCloudsDiverge) {
  SE3Tracker tracker(640, 480, pair.K());
  const std::unique_ptr<Frame> small = flatFrame(2, 320, 240, pair.K(), 100);
  EXPECT_EQ(tracker.trackFrameOnPermaref(keyframe.get(), small.get(), SE3()).log().norm(), 0.0);
  EXPECT_TRUE(tracker.hasDiverged) << "frame of another size";

  const std::unique_ptr<Frame> empty = flatFrame(3, 640, 480, pair.K(), 0);
  const std::unique_ptr<Frame> frame = pair.keyframe(2);
  tracker.trackFrameOnPermaref(empty.get(), frame.get(), SE3());
  EXPECT_TRUE(tracker.hasDiverged) << "empty stored cloud";
  EXPECT_FALSE(tracker.trackingOk);
}

}  // namespace
}  // namespace velan


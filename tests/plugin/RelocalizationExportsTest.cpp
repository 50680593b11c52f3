// Re-localisation through the plug-in's exports: with SLAM on, a camera that
// sees frames of no mapped view loses tracking, and when it comes back to views
// the engine has mapped it is re-localised and its poses continue the old
// trajectory instead of a rebuilt engine's new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "EngineSequenceRun.h"
#include "support/LoopSequence.h"

namespace {

using namespace kestor_test;

constexpr int kLostFrames = 10;
constexpr int kLossWithin = 5;
// Where the camera comes back: a view of the loop's second lap.
constexpr std::size_t kReturnAt = 600;

// A frame of the sequence's size and format that shows no scene: smooth
// random blotches (noise on a coarse grid, enlarged). Another view of the same
// scene would not do: while the mapping thread lags behind (the shipped
// plug-in on a loaded machine), the tracker can accept it, and every further
// frame of it can then track on. Sharp noise would not do either: the
// tracker widens its bound on a good residual with the image gradient, so
// most points of a noise frame count as good. The first pixel is never black, which the engine reads as an
// empty frame.
cv::Mat blotchFrame(const RenderedSequence& sequence, cv::RNG& rng) {
  const cv::Mat& like = sequence.frames.front();
  cv::Mat coarse(like.rows / 16 + 1, like.cols / 16 + 1, like.type());
  rng.fill(coarse, cv::RNG::UNIFORM, 16, 240);
  cv::Mat frame;
  cv::resize(coarse, frame, like.size(), 0, 0, cv::INTER_CUBIC);
  return frame;
}

Eigen::Vector3d centreOf(const FrameOutcome& outcome) {
  return Eigen::Vector3d(outcome.pose[0], outcome.pose[1], outcome.pose[2]);
}

class RelocalizationTearDown : public ::testing::Test {
 protected:
  void TearDown() override { endPluginRun(); }
};

// Loss detection and re-localisation figures: the paced plug-in, whose every
// frame waits until the engine's threads have done its work (for a lost frame:
// until every stored keyframe has been tried against it).
class RelocalizationExportsTest : public RelocalizationTearDown {
 protected:
  PacedPlugin paced;

  // Maps the loop with SLAM on; false when tracking broke off.
  bool mapLoop(std::vector<FrameOutcome>& outcomes) {
    const RenderedSequence& sequence = loopSequence(scene::PixelFormat::Rgb);
    outcomes = runThroughExports(sequence, true);
    for (std::size_t i = 1; i < outcomes.size(); ++i)
      if (!outcomes[i].tracked) return false;
    return true;
  }
};

TEST_F(RelocalizationExportsTest, AReturningCameraContinuesTheOldTrajectory) {
  const RenderedSequence& sequence = loopSequence(scene::PixelFormat::Rgb);
  std::vector<FrameOutcome> mapped;
  ASSERT_TRUE(mapLoop(mapped)) << "the loop did not track through";
  const int keyframes = KESTOR_EXPORT_FN(native_getKFSize)();
  ASSERT_GT(keyframes, 5);

  // Frames of no mapped view: the camera is lost within kLossWithin frames
  // and most of them report it.
  cv::RNG rng(12345);
  int firstLost = -1, lostCount = 0;
  for (int i = 0; i < kLostFrames; ++i) {
    const FrameOutcome outcome = sendFrame(blotchFrame(sequence, rng));
    if (!outcome.tracked) {
      ++lostCount;
      if (firstLost < 0) firstLost = i;
      EXPECT_EQ(countOf(outcome.events, 1), 1) << "blotch frame " << i << " reports the loss";
    }
  }
  EXPECT_GE(firstLost, 0) << "frames of no mapped view are lost";
  EXPECT_LT(firstLost, kLossWithin) << "the loss is seen within " << kLossWithin << " frames";
  EXPECT_GE(lostCount, kLostFrames - 3) << "blotch frames reported lost";
  EXPECT_GE(KESTOR_EXPORT_FN(native_getKFSize)(), keyframes) << "the engine was not rebuilt";

  // Every stored keyframe is tried against each returning frame before the
  // next comes: a frame that matches is reported lost (the engine did not
  // track it) and the frame after it tracks. A few returning frames are
  // allowed for views the relocaliser's test does not accept.
  constexpr int kFramesAllowed = 10;
  std::size_t view = kReturnAt;
  FrameOutcome back;
  int relocalisedAfter = -1;
  for (int k = 0; k < kFramesAllowed && view < sequence.frames.size(); ++k, ++view) {
    back = sendFrame(sequence.frames[view]);
    if (back.tracked) {
      relocalisedAfter = k;
      break;
    }
  }
  ASSERT_GE(relocalisedAfter, 0) << "not re-localised within " << kFramesAllowed << " frames";
  RecordProperty("relocalised_after_frames", relocalisedAfter);
  ASSERT_TRUE(back.poseWritten);

  // The pose is where the same view was put while mapping, not at a new
  // engine's origin.
  double pathLength = 0;
  for (std::size_t i = 2; i < mapped.size(); ++i)
    if (mapped[i].poseWritten && mapped[i - 1].poseWritten)
      pathLength += (centreOf(mapped[i]) - centreOf(mapped[i - 1])).norm();
  ASSERT_TRUE(mapped[view].poseWritten);
  EXPECT_LT((centreOf(back) - centreOf(mapped[view])).norm(), 0.05 * pathLength) << "view " << view;
  EXPECT_GT(centreOf(back).norm(), 0.05 * pathLength) << "a jump back to the origin";
  EXPECT_GE(KESTOR_EXPORT_FN(native_getKFSize)(), keyframes) << "the map was kept";
}

// Real-time behaviour, on the shipped plug-in: the loop is mapped as fast as
// frames come, then frames of fresh blotches (lost at once on a quiet
// machine; on a loaded one the engine may still be rebuilt or lag behind),
// and the tracker object is torn down while the relocaliser's workers may be
// busy with the last lost frame. What holds at any speed: every call
// returns, every pose written is finite, and the tear-down is clean (the
// sanitizer builds check it).
TEST_F(RelocalizationTearDown, TearDownWhileRelocalisingIsClean) {
  const RenderedSequence& sequence = loopSequence(scene::PixelFormat::Rgb);
  std::vector<FrameOutcome> outcomes = runThroughExports(sequence, true);
  cv::RNG rng(12345);
  int lost = 0;
  for (int i = 0; i < 3 * kLostFrames && lost < 3; ++i) {
    outcomes.push_back(sendFrame(blotchFrame(sequence, rng)));
    if (!outcomes.back().tracked) ++lost;
  }
  RecordProperty("blotch_frames_lost", lost);
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_onDestroy)();
  const auto finite = [](float v) { return std::isfinite(v); };
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i].poseWritten) continue;
    EXPECT_TRUE(std::all_of(outcomes[i].pose.begin(), outcomes[i].pose.end(), finite)) << "frame " << i;
  }
}

}  // namespace

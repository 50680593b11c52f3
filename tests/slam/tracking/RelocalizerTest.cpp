// Re-localisation of a lost camera: the relocaliser on its own (life cycle,
// empty searches, results), and the engine with SLAM on that loses a sweep to
// an unrelated view and finds it again when the camera returns.
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "slam/EngineTestSupport.h"
#include "support/LoopSequence.h"
#include "slam/frames/Frame.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/tracking/Relocalizer.h"
#include "slam/SlamSystem.h"

namespace velan {
namespace {

using namespace engine_test;
using namespace kestor_test;
using Sim3 = Sophus::Sim3Group<double>;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

Eigen::Matrix3f cameraMatrix() { return cameraMatrixOf(scene::PinholeCamera::forSize(kWidth, kHeight)); }

TEST(RelocalizerTest, NoResultBeforeASearch) {
  Relocalizer relocalizer(kWidth, kHeight, cameraMatrix());
  Frame* keyframe = reinterpret_cast<Frame*>(1);
  std::shared_ptr<Frame> frame = std::make_shared<Frame>(1, kWidth, kHeight, cameraMatrix(), 0.0,
                                                         std::vector<unsigned char>(kWidth * kHeight, 9).data(),
                                                         nullptr, 1);
  int id = 7;
  Sophus::SE3Group<double> pose(Sophus::SO3Group<double>::exp(Eigen::Vector3d(0.1, 0, 0)), Eigen::Vector3d(1, 2, 3));
  relocalizer.getResult(keyframe, frame, id, pose);
  EXPECT_EQ(keyframe, nullptr);
  EXPECT_FALSE(frame);
  EXPECT_EQ(id, -1);
  EXPECT_TRUE(pose.log().isZero());
  EXPECT_FALSE(relocalizer.isRunning());
  EXPECT_FALSE(relocalizer.waitResult(1));
}

TEST(RelocalizerTest, AnEmptySearchOnlyWaitsAndStopsCleanly) {
  KeyFrameGraph graph;
  Relocalizer relocalizer(kWidth, kHeight, cameraMatrix());
  // One search first: the first thread a process starts can bring a thread of
  // the runtime's own (ThreadSanitizer's background thread), which stays.
  relocalizer.start(graph);
  relocalizer.stop();
  const int threadsBefore = threadCount();
  for (int round = 0; round < 3; ++round) {
    relocalizer.start(graph);
    EXPECT_TRUE(relocalizer.isRunning());
    EXPECT_EQ(threadCount(), threadsBefore + Relocalizer::kWorkerCount);
    relocalizer.updateCurrentFrame(std::make_shared<Frame>(
        round + 1, kWidth, kHeight, cameraMatrix(), 0.0, std::vector<unsigned char>(kWidth * kHeight, 9).data(),
        nullptr, 1));
    EXPECT_TRUE(relocalizer.waitUntilIdle(300000)) << "only a hang exceeds the bound";
    EXPECT_FALSE(relocalizer.waitResult(1));
    relocalizer.stop();
    EXPECT_FALSE(relocalizer.isRunning());
    EXPECT_EQ(threadCount(), threadsBefore);
  }
  EXPECT_EQ(relocalizer.testsRun(), 0);
}

// --- The engine ------------------------------------------------------------

// Keyframes need more than two neighbours to be tried, so the engine maps
// the two-lap loop, whose second lap ties its keyframes to the first's.
const RenderedSequence& sweepSequence() { return loopSequence(); }

cv::Mat unrelatedView() {
  scene::RenderSettings settings;
  settings.format = scene::PixelFormat::Grey;
  settings.supersample = 1;
  return scene::render(scene::defaultScene(1), sweepSequence().camera, scene::defaultUnrelatedView(), settings)
      .image;
}

TEST(RelocalizerEngineTest, AReturningCameraIsRelocalisedAndContinuesTheOldTrajectory) {
  EngineSettingsGuard guard;
  std::srand(1);
  const RenderedSequence& sequence = sweepSequence();
  SlamSystem engine(kWidth, kHeight, cameraMatrixOf(sequence.camera), true, 0, false);
  const EngineRun run = runEngine(engine, sequence, Start::TrueDepth, true);
  ASSERT_EQ(run.frames.size(), sequence.frames.size());
  ASSERT_GT(run.frames.back().keyframes, 5);

  // Lost: an unrelated view, a few times.
  const cv::Mat elsewhere = unrelatedView();
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  unsigned id = 1000;
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(engine.trackFrame(elsewhere.data, elsewhere.data, id++, false, 0, 1, noPrior)) << "frame " << i;
    // The relocaliser has tried every stored keyframe against the frame, and
    // the mapping thread has taken a match it found.
    engine.waitUntilSettled();
  }
  EXPECT_FALSE(engine.isTrackingGood());

  // The camera returns to views of the second lap, seen before.
  constexpr std::size_t kReturnAt = 600;
  constexpr int kFramesAllowed = 30;
  int relocalisedAfter = -1;
  Sim3 pose;
  std::size_t view = kReturnAt;
  for (int k = 0; k < kFramesAllowed && view < sequence.frames.size(); ++k, ++view) {
    const cv::Mat& image = sequence.frames[view];
    if (engine.trackFrame(image.data, image.data, id++, true, 0, 1, noPrior)) {
      relocalisedAfter = k;
      ASSERT_TRUE(engine.getCurrentPose(pose));
      break;
    }
    // The relocaliser has tried every stored keyframe against the frame, and
    // the mapping thread has taken a match it found.
    engine.waitUntilSettled();
  }
  ASSERT_GE(relocalisedAfter, 0) << "not relocalised within " << kFramesAllowed << " frames";
  RecordProperty("relocalised_after_frames", relocalisedAfter);
  EXPECT_TRUE(engine.isTrackingGood());

  // The pose continues the old trajectory: the view's pose from the sweep,
  // not the identity of a new map.
  const Sim3& before = run.frames[view].pose;
  double sweepLength = 0;
  for (std::size_t i = 2; i < run.frames.size(); ++i)
    sweepLength += (run.frames[i].pose.translation() - run.frames[i - 1].pose.translation()).norm();
  EXPECT_LT((pose.translation() - before.translation()).norm(), 0.05 * sweepLength)
      << "relocalised at sweep view " << view;
  EXPECT_LT(Eigen::AngleAxisd(pose.rotationMatrix().transpose() * before.rotationMatrix()).angle(), 0.05);

  // And tracking goes on from there.
  for (std::size_t next = view + 1; next < std::min(view + 20, sequence.frames.size()); ++next) {
    const cv::Mat& image = sequence.frames[next];
    ASSERT_TRUE(engine.trackFrame(image.data, image.data, id++, true, 0, 1, noPrior)) << "view " << next;
    ASSERT_TRUE(engine.getCurrentPose(pose));
    EXPECT_LT((pose.translation() - run.frames[next].pose.translation()).norm(), 0.05 * sweepLength)
        << "view " << next;
  }
}

// On a loaded machine the constraint search can lag many keyframes behind
// the frames. While keyframes wait for their links the map still counts as
// one to re-localise against, so a camera lost then keeps it.
TEST(RelocalizerEngineTest, KeyframesWaitingForTheirLinksKeepTheMapRelocalisable) {
  EngineSettingsGuard guard;
  std::srand(1);
  const RenderedSequence& sequence = sweepSequence();
  SlamSystem engine(kWidth, kHeight, cameraMatrixOf(sequence.camera), true, 0, false);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  engine.injectThreadFault(SlamSystem::EngineThread::ConstraintSearch, [released] { released.wait(); });

  engine.gtDepthInit(sequence.frames[0].data, firstViewDepth(sequence).ptr<float>(), 0.0, 1);
  EXPECT_FALSE(engine.canRelocalize()) << "nothing finished, linked or waiting";
  const Eigen::Quaterniond noPrior(1, 0, 0, 0);
  for (std::size_t i = 1; i < sequence.frames.size() && engine.getKeyFrameGraphSize() < 3; ++i) {
    const cv::Mat& image = sequence.frames[i];
    ASSERT_TRUE(engine.trackFrame(image.data, image.data, static_cast<unsigned>(i + 1), true, i / 30.0, 1, noPrior))
        << "frame " << i;
  }
  ASSERT_GE(engine.getKeyFrameGraphSize(), 3);
  EXPECT_TRUE(engine.canRelocalize()) << "keyframes wait for the stalled constraint search";
  release.set_value();
}

// Tear-down while the relocaliser's workers run.
TEST(RelocalizerEngineTest, TearDownDuringRelocalisationIsClean) {
  EngineSettingsGuard guard;
  std::srand(2);
  // The first 420 frames of the loop leave more than five keyframes, so the
  // unrelated view is lost.
  RenderedSequence sequence = sweepSequence();
  sequence.frames.resize(420);
  sequence.truth.resize(420);
  const int threadsBefore = threadCount();
  {
    SlamSystem engine(kWidth, kHeight, cameraMatrixOf(sequence.camera), true, 0, false);
    const EngineRun run = runEngine(engine, sequence, Start::TrueDepth, true);
    ASSERT_GT(run.frames.back().keyframes, 5);
    const cv::Mat elsewhere = unrelatedView();
    for (unsigned i = 0; i < 3; ++i)
      engine.trackFrame(elsewhere.data, elsewhere.data, 2000 + i, false, 0, 1, Eigen::Quaterniond(1, 0, 0, 0));
    // The mapping thread starts the search; only a hang exceeds the bound.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!engine.getRelocalizer().isRunning() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(engine.getRelocalizer().isRunning());
  }
  EXPECT_EQ(threadCount(), threadsBefore);
}

}  // namespace
}  // namespace velan

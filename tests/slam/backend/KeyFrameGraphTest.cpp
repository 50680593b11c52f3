// The keyframe graph: vertices and edges of the pose graph, the buffers that
// hand them over, hop distances, keyframe extraction, ownership at
// destruction and the debug dumps.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <g2o/core/robust_kernel_huber.h>
#include <opencv2/imgproc.hpp>

#include "support/ConsoleCapture.h"
#include "slam/frames/FrameTestSupport.h"
#include "slam/backend/EdgeSim3.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/backend/VertexSim3.h"

namespace {

using velan::Frame;
using velan::FramePoseStruct;
using velan::KeyFrameGraph;
using velan::KFConstraintStruct;
using Sim3 = Sophus::Sim3Group<double>;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

Eigen::Matrix3f camera() { return velan::testing_support::cameraMatrix(50, 50, 32, 24); }

// A textured frame at depth 2 everywhere.
std::shared_ptr<Frame> keyframe(int id) {
  cv::Mat noise(kHeight / 4, kWidth / 4, CV_8UC1);
  // Seeding with the id gives each keyframe its own texture and the same one in every run. The 16
  // x 12 noise is then enlarged four times, which turns it into smooth blobs instead of
  // single-pixel noise.
  cv::RNG(static_cast<uint64_t>(id)).fill(noise, cv::RNG::UNIFORM, 20, 235);
  cv::Mat image;
  cv::resize(noise, image, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
  auto frame = std::make_shared<Frame>(id, kWidth, kHeight, camera(), 0.0, image.data, nullptr, 1);
  // Every pixel gets a depth, which the point totals, the extraction of the last keyframe and the
  // dumps below draw on.
  std::vector<float> depth(kWidth * kHeight, 2.0f);
  frame->setDepthFromGroundTruth(depth.data());
  return frame;
}

Sim3 shifted(double x) { return Sim3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(x, 0, 0)); }

// Keyframes 1..n in a chain (each tracked on the one before, 0.1 apart),
// registered with the graph, listed and owned by it.
std::vector<Frame*> chainOf(KeyFrameGraph& graph, int n) {
  // The graph shares ownership through rememberKeyframe, so these raw pointers outlive the loop's
  // shared_ptr but not the graph. Vertices are not made here; tests that need them call
  // addKeyFrame themselves.
  std::vector<Frame*> frames;
  for (int id = 1; id <= n; ++id) {
    std::shared_ptr<Frame> frame = keyframe(id);
    // Each parent link adds 0.1 along x, so keyframe n stands at 0.1 * (n - 1): the second at 0.1,
    // the fifth at 0.4.
    if (!frames.empty()) frame->pose->setParent(frames.back()->pose, shifted(0.1));
    graph.addFrame(frame.get());
    graph.rememberKeyframe(frame);
    graph.listKeyframe(frame.get());
    frames.push_back(frame.get());
  }
  return frames;
}

std::unique_ptr<KFConstraintStruct> constraintBetween(Frame* first, Frame* second) {
  auto c = std::make_unique<KFConstraintStruct>();
  c->firstKeyframe = first;
  c->secondKeyframe = second;
  // Measured from the poses as they are now, so the constraint agrees with them exactly;
  // neighbours in the chain get 0.1 along x. A vertex moved afterwards disagrees with it.
  c->relativePose = first->pose->getCamToWorld().inverse() * second->pose->getCamToWorld();
  c->information = Eigen::Matrix<double, 7, 7>::Identity();
  c->robustKernel = new g2o::RobustKernelHuber(1.0);
  return c;
}

TEST(KeyFrameGraph, TheFirstKeyframeGetsAFixedVertexAndEveryKeyframeOnlyOne) {
  KeyFrameGraph graph;
  const std::vector<Frame*> frames = chainOf(graph, 2);
  graph.addKeyFrame(frames[0]);
  graph.addKeyFrame(frames[1]);
  // Adding the same keyframe again must neither buffer it twice nor replace its vertex, so the
  // count below stays at two.
  graph.addKeyFrame(frames[1]);

  ASSERT_EQ(graph.bufferedKeyframeCount(), 2u);
  auto* first = static_cast<velan::VertexSim3*>(frames[0]->pose->vertex);
  auto* second = static_cast<velan::VertexSim3*>(frames[1]->pose->vertex);
  // One vertex has to be fixed, because constraints between keyframes fix relative poses alone and
  // the whole graph could otherwise drift freely.
  EXPECT_TRUE(first->fixed()) << "no tracking parent";
  EXPECT_FALSE(second->fixed());
  EXPECT_FALSE(second->marginalized());
  // The vertex takes the keyframe's id, 2, and not its position in the list, which is 1.
  EXPECT_EQ(second->id(), 2);
  EXPECT_TRUE(second->estimate().translation().isApprox(Eigen::Vector3d(0.1, 0, 0)));
}

TEST(KeyFrameGraph, ConstraintsGetRunningEdgeIdsListPositionsAndLinkTheirKeyframes) {
  KeyFrameGraph graph;
  const std::vector<Frame*> frames = chainOf(graph, 3);
  for (Frame* f : frames) graph.addKeyFrame(f);
  KFConstraintStruct* a = graph.insertConstraint(constraintBetween(frames[0], frames[1]));
  KFConstraintStruct* b = graph.insertConstraint(constraintBetween(frames[1], frames[2]));

  EXPECT_EQ(a->edge->id(), 0);
  EXPECT_EQ(b->edge->id(), 1);
  EXPECT_EQ(a->listIndex, 0);
  EXPECT_EQ(b->listIndex, 1);
  EXPECT_EQ(graph.getConstraintTotal(), 2);
  EXPECT_EQ(graph.bufferedConstraintCount(), 2u);
  // Vertex 0 is the first keyframe and vertex 1 the second. Swapping them would turn the meaning
  // of the relative pose around.
  EXPECT_EQ(a->edge->vertex(0), frames[0]->pose->vertex);
  EXPECT_EQ(a->edge->vertex(1), frames[1]->pose->vertex);
  EXPECT_TRUE(a->edge->inverseMeasurement().translation().isApprox(a->relativePose.inverse().translation()));
  // Inserting a constraint links both of its keyframes. The middle one, in both constraints, knows
  // two neighbours and the end one knows one.
  EXPECT_EQ(frames[1]->neighbourKeyframes.count(frames[0]), 1u);
  EXPECT_EQ(frames[1]->neighbourKeyframes.count(frames[2]), 1u);
  EXPECT_EQ(frames[0]->neighbourKeyframes.size(), 1u);
}

TEST(KeyFrameGraph, BuffersMoveIntoThePoseGraphInOrder) {
  KeyFrameGraph graph;
  EXPECT_FALSE(graph.addElementsFromBuffer()) << "nothing buffered";
  EXPECT_TRUE(graph.getPoseGraph().vertices().empty());

  const std::vector<Frame*> frames = chainOf(graph, 3);
  for (Frame* f : frames) graph.addKeyFrame(f);
  graph.insertConstraint(constraintBetween(frames[0], frames[1]));
  // Having a vertex is not enough: the flag turns true with the handover from the buffer. The
  // constraint search depends on it, as it refuses candidates whose flag is false.
  EXPECT_FALSE(frames[0]->pose->inPoseGraph);
  EXPECT_TRUE(graph.addElementsFromBuffer());

  EXPECT_EQ(graph.getPoseGraph().vertices().size(), 3u);
  EXPECT_EQ(graph.getPoseGraph().edges().size(), 1u);
  EXPECT_EQ(graph.bufferedKeyframeCount(), 0u);
  EXPECT_EQ(graph.bufferedConstraintCount(), 0u);
  EXPECT_TRUE(frames[2]->pose->inPoseGraph);
  // All three keyframes now wait for re-tracking in the order they were added.
  EXPECT_EQ(graph.retrackQueueCopy(), (std::deque<Frame*>{frames[0], frames[1], frames[2]}));
}

TEST(KeyFrameGraph, AKeyframeIsListedOnceAndAForgottenOneLeavesItsFramesWithoutParent) {
  KeyFrameGraph graph;
  const std::vector<Frame*> chain = chainOf(graph, 2);
  // The return value is the number of listed keyframes, here still 2, while the keyframe keeps its
  // position 1.
  EXPECT_EQ(graph.listKeyframe(chain[1]), 2) << "listing again changes nothing";
  EXPECT_EQ(chain[1]->keyframeIndex, 1);
  EXPECT_EQ(graph.getKeyframeTotal(), 2);
  // Each listed keyframe counts its points once, so the repeated listing above must not add them
  // again.
  EXPECT_EQ(graph.getPointTotal(), chain[0]->validIdepthCount() + chain[1]->validIdepthCount());
  EXPECT_GT(graph.getPointTotal(), 0);

  // A keyframe made but never listed, with a frame tracked on it.
  std::shared_ptr<Frame> unlisted = keyframe(3);
  std::shared_ptr<Frame> trackedOnIt = keyframe(4);
  trackedOnIt->pose->setParent(unlisted->pose, shifted(0.1));
  graph.addFrame(unlisted.get());
  graph.addFrame(trackedOnIt.get());
  graph.rememberKeyframe(unlisted);
  EXPECT_EQ(graph.findKeyframe(3), unlisted);
  // The latest registered frame counts here, whether or not it is a keyframe.
  EXPECT_EQ(graph.lastFramePose(), trackedOnIt->pose);

  // Forgetting has to clear the parent link of the frames tracked on this keyframe, and of no
  // others.
  graph.forgetKeyframe(*unlisted);
  EXPECT_EQ(graph.findKeyframe(3), nullptr);
  EXPECT_EQ(trackedOnIt->pose->parentPose, nullptr);
  EXPECT_EQ(chain[1]->pose->parentPose, chain[0]->pose) << "frames tracked on other keyframes keep theirs";
  EXPECT_EQ(graph.keyframeCount(), 2);
  // Pose records are kept apart from keyframes: two from the chain, the forgotten keyframe's and
  // that of the frame tracked on it, although just two keyframes remain.
  EXPECT_EQ(graph.framePoses().size(), 4u);
}

TEST(KeyFrameGraph, OptimiseRunsOnlyWithEdgesAndPullsAFreeVertexOntoItsConstraint) {
  KeyFrameGraph graph;
  const std::vector<Frame*> frames = chainOf(graph, 2);
  for (Frame* f : frames) graph.addKeyFrame(f);
  graph.addElementsFromBuffer();
  // Two vertices are in the pose graph, but without an edge there is no error to reduce.
  EXPECT_EQ(graph.optimize(10), 0) << "no edge, no iteration";

  // The constraint says 0.1 apart; the free vertex starts 0.3 off.
  graph.insertConstraint(constraintBetween(frames[0], frames[1]));
  graph.addElementsFromBuffer();
  auto* second = static_cast<velan::VertexSim3*>(frames[1]->pose->vertex);
  // This moves the vertex alone. The constraint was measured before and keeps its 0.1, so the
  // optimisation starts with an error of 0.3 and has to take it out by moving this vertex, as the
  // other one is fixed.
  second->setEstimate(shifted(0.4));
  EXPECT_GT(graph.optimize(20), 0);
  EXPECT_NEAR(second->estimate().translation().x(), 0.1, 1e-6);
  EXPECT_TRUE(static_cast<velan::VertexSim3*>(frames[0]->pose->vertex)->estimate().translation().isZero())
      << "the fixed vertex stays";
}

TEST(KeyFrameGraph, HopDistancesFollowTheNeighbourSets) {
  KeyFrameGraph graph;
  const std::vector<Frame*> f = chainOf(graph, 5);
  // 1 - 2 - 3, 1 - 4 - 3 (a second way to 3), and 5 unconnected.
  auto link = [](Frame* a, Frame* b) {
    // The sets are filled directly, without constraints, in both directions, because the search
    // walks from a keyframe to the members of its set.
    a->neighbourKeyframes.insert(b);
    b->neighbourKeyframes.insert(a);
  };
  link(f[0], f[1]);
  link(f[1], f[2]);
  link(f[0], f[3]);
  link(f[3], f[2]);

  std::unordered_map<Frame*, int> distances;
  distances[f[4]] = 7;  // an earlier entry the search never reaches
  // Entries are written for the keyframes reached and the map is not cleared first, so a caller
  // who reuses a map keeps old values of unreachable ones.
  graph.calculateGraphDistancesToFrame(f[0], &distances);
  EXPECT_EQ(distances[f[0]], 0);
  EXPECT_EQ(distances[f[1]], 1);
  EXPECT_EQ(distances[f[3]], 1);
  // Both ways to this keyframe take two hops, so finding it a second time must not change its
  // distance.
  EXPECT_EQ(distances[f[2]], 2);
  EXPECT_EQ(distances[f[4]], 7);

  std::unordered_map<Frame*, int> fromChainEnd;
  graph.calculateGraphDistancesToFrame(f[2], &fromChainEnd);
  // The size is checked because reading a missing key with [] would insert it with 0, which looks
  // like the distance of the start keyframe.
  EXPECT_EQ(fromChainEnd.size(), 4u) << "the unconnected keyframe gets no entry";
}

TEST(KeyFrameGraph, TheLastKeyframeIsExtractedFromTheSixthOn) {
  KeyFrameGraph graph;
  chainOf(graph, 5);
  {
    kestor_test::ConsoleCapture capture;
    EXPECT_FALSE(graph.getDataFromLastKeyFrame());
    EXPECT_EQ(capture.text(), "keyframe is 0\n");
  }
  EXPECT_TRUE(graph.lastKFDepthMap.empty());

  std::shared_ptr<Frame> sixth = keyframe(6);
  // The fifth keyframe stands at 0.4, so this one is at 0.5, the x expected of the extracted pose.
  sixth->pose->setParent(graph.keyframes().back()->pose, shifted(0.1));
  graph.addFrame(sixth.get());
  graph.rememberKeyframe(sixth);
  EXPECT_EQ(graph.listKeyframe(sixth.get()), 6);
  ASSERT_TRUE(graph.getDataFromLastKeyFrame());
  EXPECT_EQ(graph.lastKFDepthMap.size(), cv::Size(kWidth, kHeight));
  EXPECT_EQ(graph.lastKFImage.size(), cv::Size(kWidth, kHeight));
  // One colour for each pixel: 64 * 48 = 3072.
  EXPECT_EQ(graph.lastKFPixelColors.size(), static_cast<std::size_t>(kWidth * kHeight));
  EXPECT_NEAR(graph.lastKFPose.translation().x(), 0.5, 1e-5);

  // A writer holds the list: the extraction gives up at once.
  const std::unique_lock<std::shared_mutex> writer = graph.holdKeyframeListForTest();
  // The attempt runs on its own thread, because a thread that already holds a shared_mutex must
  // not try to lock it again.
  std::thread other([&] {
    kestor_test::ConsoleCapture capture;
    EXPECT_FALSE(graph.getDataFromLastKeyFrame());
    EXPECT_EQ(capture.text(), "\tkeyframesAllMutex is locked\n");
  });
  // Joined while the writer still holds the lock: an extraction that waited for the list would
  // never return and the test would hang here.
  other.join();
}

TEST(KeyFrameGraph, DestructionReleasesKeyframesPoseRecordsAndEveryConstraintOnce) {
  // The counters are global to the program, so the test compares with their values at the start
  // instead of with zero.
  const int framesBefore = velan::privateFrameAllocCount;
  const int recordsBefore = velan::privateFramePoseStructAllocCount;
  {
    KeyFrameGraph graph;
    // These four are listed as well as remembered, whereas keyframe 99 below is remembered without
    // being listed; both kinds must be released exactly once.
    const std::vector<Frame*> frames = chainOf(graph, 4);
    for (Frame* f : frames) graph.addKeyFrame(f);
    graph.insertConstraint(constraintBetween(frames[0], frames[1]));
    graph.addElementsFromBuffer();                                     // this edge belongs to the pose graph
    graph.insertConstraint(constraintBetween(frames[1], frames[2]));  // this one is still buffered
    std::shared_ptr<Frame> unlisted = keyframe(99);
    graph.addFrame(unlisted.get());
    graph.rememberKeyframe(unlisted);
    graph.addKeyFrame(unlisted.get());  // a vertex never handed over
    kestor_test::ConsoleCapture capture;
  }
  // Read after the inner block has ended, when the graph and the local pointers are gone. A leak
  // would leave the counter higher than before, a double release lower.
  EXPECT_EQ(velan::privateFrameAllocCount, framesBefore);
  EXPECT_EQ(velan::privateFramePoseStructAllocCount, recordsBefore);
}

TEST(KeyFrameGraph, DumpsWriteOnlyIntoTheGivenFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder; the
  // removal below clears what an earlier process with the same id may have left.
  const fs::path folder = fs::temp_directory_path() / ("kestor-keyframe-graph-dump-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "depth");
  const fs::path workingFolder = fs::current_path();
  // Counts the entries of the working folder before any dump, for the comparison at the end.
  const auto before = std::distance(fs::directory_iterator(workingFolder), fs::directory_iterator());
  {
    KeyFrameGraph graph;
    chainOf(graph, 7);
    kestor_test::ConsoleCapture capture;
    graph.dumpMap(folder.string());
    // The folder is passed with a trailing slash here and without one to dumpMap.
    graph.storeDepthMap(folder.string() + "/", {});
  }
  for (const char* name : {"transSim3.obj", "quatSim3.txt", "scale.obj", "keyFrameDist.txt", "data.yaml",
                           "pc_7.ply", "result_kestor.txt", "depth/frame_1.png"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(workingFolder), fs::directory_iterator()), before)
      << "nothing written into the working folder";
  fs::remove_all(folder);
}

}  // namespace

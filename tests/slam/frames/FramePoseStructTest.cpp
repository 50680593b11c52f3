/*
 * Checks how pose records, one per frame, combine into camera-to-world poses. Each record stores a
 * transform to its parent, and getCamToWorld multiplies these up to the root and caches the
 * result. The tests therefore often query once to fill the caches, change a link or apply an
 * optimisation result, and query again to catch a stale answer. The expected poses come from
 * composed, which multiplies the same relative transforms independently. The rest covers the
 * orientation prior, the lifetime of records that outlive their frame, and queries from several
 * threads during an update.
 */
#include "slam/frames/FramePoseStruct.h"

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "slam/frames/Frame.h"
#include "slam/frames/FrameTestSupport.h"

namespace velan {
namespace {

using Sim3 = FramePoseStruct::Sim3;
using testing_support::centredCamera;

// The pixels play no part in these tests; the frame is there to create and own a pose record.
std::unique_ptr<Frame> frameWithId(int id) {
  std::vector<unsigned char> grey(32 * 32, 0);
  return std::make_unique<Frame>(id, 32, 32, centredCamera(32, 32), 0.0, grey.data(), nullptr, 1);
}

Sim3 randomSim3(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Sim3::Tangent xi;
  for (int i = 0; i < 7; ++i) xi[i] = u(rng);
  // The seventh tangent component is the logarithm of the scale, so its bound of 0.3 gives
  // exp(-0.3) = 0.74 to exp(0.3) = 1.35.
  xi[6] *= 0.3;  // scales between about 0.74 and 1.35
  return Sim3::exp(xi);
}

void expectSamePose(const Sim3& actual, const Sim3& expected, const std::string& what) {
  // isApprox is relative to the size of the matrices, so the tolerance also suits long chains
  // whose translations have grown.
  EXPECT_TRUE(actual.matrix().isApprox(expected.matrix(), 1e-12)) << what << "\nactual\n"
                                                                  << actual.matrix() << "\nexpected\n"
                                                                  << expected.matrix();
}

// A chain of frames, each tracked on the previous one.
class PoseChainTest : public ::testing::Test {
 protected:
  void build(int length, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < length; ++i) {
      frames.push_back(frameWithId(i));
      // A transform is drawn for frame 0 too, though the root has no parent, so that relative[i]
      // belongs to frames[i]. composed starts at index 1 for the same reason.
      relative.push_back(randomSim3(rng));
      if (i > 0) frames[i]->pose->setParent(frames[i - 1]->pose, relative[i]);
    }
  }
  // Camera-to-world of frame i from the root's own pose and the relative poses.
  Sim3 composed(int i, const Sim3& root = Sim3()) const {
    Sim3 pose = root;
    // Each relative pose maps child to parent, so the child's factor goes on the right: frame 2
    // gets root * relative[1] * relative[2].
    for (int k = 1; k <= i; ++k) pose = pose * relative[k];
    return pose;
  }
  std::vector<std::unique_ptr<Frame>> frames;
  std::vector<Sim3> relative;
};

TEST_F(PoseChainTest, UnitTranslationsAddUp) {
  for (int i = 0; i < 3; ++i) frames.push_back(frameWithId(i));
  const Sim3 step(Eigen::Quaterniond::Identity(), Eigen::Vector3d(1, 0, 0));
  frames[1]->pose->setParent(frames[0]->pose, step);
  frames[2]->pose->setParent(frames[1]->pose, step);
  EXPECT_TRUE(frames[2]->pose->getCamToWorld().translation().isApprox(Eigen::Vector3d(2, 0, 0)));
}

TEST_F(PoseChainTest, ChainsComposeToTheCameraToWorldPose) {
  struct Case {
    const char* name;
    int length;
    std::uint32_t seed;
  };
  const Case cases[] = {{"single frame", 1, 1}, {"two frames", 2, 2}, {"long chain", 12, 3}};
  for (const Case& c : cases) {
    // build appends but links by index from 0, so frames left from the previous case would be
    // linked in place of the new ones.
    frames.clear();
    relative.clear();
    build(c.length, c.seed);
    // Ask leaf first (fills every cache on the way), then every frame again.
    expectSamePose(frames.back()->pose->getCamToWorld(), composed(c.length - 1), c.name);
    for (int i = 0; i < c.length; ++i) expectSamePose(frames[i]->pose->getCamToWorld(), composed(i), c.name);
  }
}

TEST_F(PoseChainTest, AppliedOptimisationResultReachesEveryDescendant) {
  build(5, 7);
  expectSamePose(frames[4]->pose->getCamToWorld(), composed(4), "before");  // caches filled

  std::mt19937 rng(99);
  const Sim3 optimised = randomSim3(rng);
  FramePoseStruct* middle = frames[2]->pose;
  // The flag has to be set before the result is handed over, because a record outside the pose
  // graph ignores it.
  middle->inPoseGraph = true;
  middle->setPoseGraphOptResult(optimised);
  expectSamePose(frames[4]->pose->getCamToWorld(), composed(4), "a pending result changes nothing");

  middle->applyPoseGraphOptResult();
  expectSamePose(middle->getCamToWorld(), optimised, "optimised record");
  // The optimised pose replaces the record's whole camera-to-world pose, so relative[1] and
  // relative[2] drop out of its descendants' products.
  expectSamePose(frames[3]->pose->getCamToWorld(), optimised * relative[3], "child");
  expectSamePose(frames[4]->pose->getCamToWorld(), optimised * relative[3] * relative[4], "grandchild");
  expectSamePose(frames[1]->pose->getCamToWorld(), composed(1), "ancestors keep their pose");
}

TEST_F(PoseChainTest, ResultsOfRecordsOutsideThePoseGraphAreIgnored) {
  build(2, 11);
  std::mt19937 rng(5);
  FramePoseStruct* record = frames[1]->pose;
  record->setPoseGraphOptResult(randomSim3(rng));
  EXPECT_FALSE(record->hasPendingResult);
  // With no pending result, applying must be a no-op and must not mark the record as optimised.
  record->applyPoseGraphOptResult();
  EXPECT_FALSE(record->poseOptimized);
  expectSamePose(record->getCamToWorld(), composed(1), "unchanged");
}

TEST_F(PoseChainTest, ChangingTheParentLinkInvalidatesTheCache) {
  build(3, 13);
  expectSamePose(frames[2]->pose->getCamToWorld(), composed(2), "cached");
  std::mt19937 rng(17);
  // The stored transform is replaced as well, so that composed(2) gives the pose expected after
  // relinking.
  relative[2] = randomSim3(rng);
  frames[2]->pose->setParent(frames[1]->pose, relative[2]);
  expectSamePose(frames[2]->pose->getCamToWorld(), composed(2), "after relinking");
}

TEST(FramePoseStructTest, OrientationPriorIsTheFirstFramesPose) {
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  // The temporary pixel vector lives until the constructor returns, which is long enough for the
  // frame to read it.
  const Frame frame(0, 32, 32, centredCamera(32, 32), 0.0, std::vector<unsigned char>(32 * 32).data(), nullptr,
                    Eigen::Quaterniond(R), 1);
  const Sim3 pose = frame.pose->getCamToWorld();
  EXPECT_TRUE(pose.rotationMatrix().isApprox(R, 1e-12));
  EXPECT_NEAR(pose.scale(), 1.0, 1e-12);
  EXPECT_TRUE(pose.translation().isZero());
  EXPECT_TRUE(frame.pose->toParent.rotationMatrix().isApprox(R, 1e-12));
}

TEST(FramePoseStructTest, LiveRecordCountFollowsFramesAndGraphOwnership) {
  // The counter is global, so the test compares differences and not absolute values.
  const int before = privateFramePoseStructAllocCount.load();
  auto plain = frameWithId(1);
  auto owned = frameWithId(2);
  EXPECT_EQ(privateFramePoseStructAllocCount.load(), before + 2);

  FramePoseStruct* kept = owned->pose;
  // This flag moves ownership away from the frame: its destructor leaves the record alive, and the
  // test has to delete it.
  kept->ownedByGraph = true;
  owned.reset();
  plain.reset();
  EXPECT_EQ(privateFramePoseStructAllocCount.load(), before + 1) << "the graph's record outlives its frame";
  // The surviving record must not point at the destroyed frame, but it keeps the id.
  EXPECT_EQ(kept->frame, nullptr);
  EXPECT_EQ(kept->frameId, 2);
  delete kept;
  EXPECT_EQ(privateFramePoseStructAllocCount.load(), before);
}

// Readers on several threads while the root's pose is replaced: every answer
// is one of the two consistent poses, and once the result is applied every
// later answer is the new one.
TEST_F(PoseChainTest, ConcurrentQueriesSeeConsistentPoses) {
  // No pose is queried before the threads start, so the readers also race to fill the caches.
  build(6, 23);
  std::mt19937 rng(29);
  const Sim3 newRoot = randomSim3(rng);
  const Sim3 oldLeaf = composed(5);
  const Sim3 newLeaf = composed(5, newRoot);

  std::atomic<bool> applied{false};
  std::atomic<int> inconsistent{0};
  std::atomic<int> staleAfterApply{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Read before the pose query. Read afterwards, it could be true for a query that had
        // rightly returned the old pose, and that would count as stale.
        const bool wasApplied = applied.load();
        // Even threads ask for the leaf, frame 5, and odd ones for its parent, frame 4, so chains
        // of different length are walked at the same time.
        const Sim3 leaf = frames[5 - (t % 2)]->pose->getCamToWorld();
        const Sim3 expectedOld = t % 2 == 0 ? oldLeaf : composed(4);
        const Sim3 expectedNew = t % 2 == 0 ? newLeaf : composed(4, newRoot);
        const bool isOld = leaf.matrix().isApprox(expectedOld.matrix(), 1e-12);
        const bool isNew = leaf.matrix().isApprox(expectedNew.matrix(), 1e-12);
        if (!isOld && !isNew) ++inconsistent;
        if (wasApplied && !isNew) ++staleAfterApply;
      }
    });
  }
  FramePoseStruct* root = frames[0]->pose;
  root->inPoseGraph = true;
  root->setPoseGraphOptResult(newRoot);
  root->applyPoseGraphOptResult();
  // Set once the apply call has returned, so a reader that sees true may demand the new pose.
  applied = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(inconsistent.load(), 0);
  EXPECT_EQ(staleAfterApply.load(), 0);
  expectSamePose(frames[5]->pose->getCamToWorld(), newLeaf, "after all readers");
}

}  // namespace
}  // namespace velan

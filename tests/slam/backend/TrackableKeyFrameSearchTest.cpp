// The overlap scan of the trackable keyframe search on keyframes placed by
// hand: the scale-normalised distance test, the view cone, the two scales,
// and what the constraint search and the re-positioning get from it.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slam/backend/KeyFrameGraphTestAccess.h"
#include "slam/frames/FrameTestSupport.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/Settings.h"
#include "slam/backend/TrackableKeyFrameSearch.h"

namespace velan {
namespace {

using Sim3 = Sophus::Sim3Group<double>;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

Eigen::Matrix3f cameraMatrix() { return velan::testing_support::cameraMatrix(40, 40, 32, 24); }

// A camera at the position, turned about the y axis by yawDegrees, with the
// map scale given.
Sim3 poseAt(const Eigen::Vector3d& position, double yawDegrees, double scale = 1.0) {
  return Sim3(Sophus::SO3Group<double>::exp(Eigen::Vector3d(0, yawDegrees * M_PI / 180, 0)).matrix() * scale,
              position);
}

class TrackableKeyFrameSearchTest : public ::testing::Test {
 protected:
  KeyFrameGraph graph;
  TrackableKeyFrameSearch search{&graph, kWidth, kHeight, cameraMatrix()};
  std::vector<std::unique_ptr<Frame>> frames;

  Frame* makeFrame(int id, const Sim3& camToWorld) {
    const std::vector<unsigned char> image(kWidth * kHeight, 100);
    frames.push_back(std::make_unique<Frame>(id, kWidth, kHeight, cameraMatrix(), 0.0, image.data(), nullptr, 1));
    Frame* frame = frames.back().get();
    frame->pose->camToWorld = camToWorld;
    return frame;
  }
  Frame* listKeyframe(int id, const Sim3& camToWorld) {
    Frame* frame = makeFrame(id, camToWorld);
    KeyFrameGraphTestAccess::list(graph, frame);
    return frame;
  }
  void TearDown() override {
    KeyFrameGraphTestAccess::clearList(graph);
  }
};

TEST_F(TrackableKeyFrameSearchTest, FieldOfViewOfTheCamera) {
  EXPECT_NEAR(search.fovX(), 2 * std::atan(64.0 / 40 / 2), 1e-6);
  EXPECT_NEAR(search.fovY(), 2 * std::atan(48.0 / 40 / 2), 1e-6);
}

TEST_F(TrackableKeyFrameSearchTest, DistanceAndViewConeDecide) {
  // Mean inverse depth 1 (the default) at scale 1: distances count in metres.
  const float cone = 0.5f * (search.fovX() + search.fovY());  // half-angle for angleTH 1, radians
  const double coneDegrees = cone * 180 / M_PI;
  struct Case {
    const char* name;
    Sim3 pose;
    bool found;
  };
  const Case cases[] = {
      {"same place", poseAt({0, 0, 0}, 0), true},
      {"0.9 m away", poseAt({0.9, 0, 0}, 0), true},
      {"1.1 m away", poseAt({1.1, 0, 0}, 0), false},
      {"turned just inside the cone", poseAt({0, 0, 0}, coneDegrees * 0.95), true},
      {"turned just outside the cone", poseAt({0, 0, 0}, coneDegrees * 1.05), false},
      {"far at a small map scale", poseAt({3, 0, 0}, 0, 0.25), false},
  };
  std::vector<Frame*> listed;
  for (std::size_t i = 0; i < std::size(cases); ++i) listed.push_back(listKeyframe(static_cast<int>(i) + 1, cases[i].pose));
  Frame* frame = makeFrame(100, poseAt({0, 0, 0}, 0));

  const auto found = search.findEuclideanOverlapFrames(frame, 1.0f, 1.0f, false);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    bool present = false;
    for (const TrackableKFStruct& entry : found) present = present || entry.keyframe == listed[i];
    EXPECT_EQ(present, cases[i].found) << cases[i].name;
  }
  // List order, with the distance, the cosine and the rigid keyframe-to-frame motion.
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0].keyframe, listed[0]);
  EXPECT_EQ(found[1].keyframe, listed[1]);
  EXPECT_NEAR(found[1].distanceSquared, 0.81f, 1e-5f);
  EXPECT_NEAR(found[1].viewCosine, 1.0f, 1e-6f);
  EXPECT_TRUE(found[1].keyframeToFrame.translation().isApprox(Eigen::Vector3d(0.9, 0, 0)));
}

TEST_F(TrackableKeyFrameSearchTest, BothScalesUseTheSmallerFactor) {
  // The keyframe's map is four times the frame's: 2 m in its units is 0.5 m
  // at the frame's scale.
  Frame* keyframe = listKeyframe(1, poseAt({2, 0, 0}, 0, 4.0));
  Frame* frame = makeFrame(100, poseAt({0, 0, 0}, 0, 1.0));
  EXPECT_EQ(search.findEuclideanOverlapFrames(frame, 1.0f, 1.0f, false).size(), 1u) << "the keyframe's factor 0.25";
  // Seen from the keyframe, the frame's factor 1 is the larger one; the
  // keyframe's own 0.25 is kept.
  EXPECT_EQ(search.findEuclideanOverlapFrames(keyframe, 1.0f, 1.0f, true).size(), 1u);
  // A frame whose own factor is the smaller one passes only when both count.
  frame->pose->camToWorld = poseAt({0, 0, 0}, 0, 8.0);
  Frame* plain = listKeyframe(2, poseAt({1.5, 0, 0}, 0, 1.0));
  const auto one = search.findEuclideanOverlapFrames(frame, 1.0f, 1.0f, false);
  const auto both = search.findEuclideanOverlapFrames(frame, 1.0f, 1.0f, true);
  auto has = [](const auto& list, Frame* k) {
    for (const TrackableKFStruct& e : list)
      if (e.keyframe == k) return true;
    return false;
  };
  EXPECT_FALSE(has(one, plain));
  EXPECT_TRUE(has(both, plain));
}

TEST_F(TrackableKeyFrameSearchTest, CandidatesForTheConstraintSearch) {
  Frame* same = listKeyframe(1, poseAt({0, 0, 0}, 0));
  Frame* near = listKeyframe(2, poseAt({0.5, 0, 0}, 10));
  Frame* behind = listKeyframe(3, poseAt({0, 0, 0}, 180));
  Frame* self = listKeyframe(4, poseAt({0.1, 0, 0}, 0));
  Frame* appearance = reinterpret_cast<Frame*>(1);

  const auto close = search.findCandidates(self, appearance, true, true);
  EXPECT_EQ(appearance, nullptr) << "no appearance-based recognition";
  EXPECT_EQ(close.count(same), 1u);
  EXPECT_EQ(close.count(near), 1u);
  EXPECT_EQ(close.count(behind), 0u);
  EXPECT_EQ(close.count(self), 1u) << "a listed keyframe finds itself";

  // Without close candidates only the same scaled position counts.
  Frame* twin = listKeyframe(5, poseAt({0.1, 0, 0}, 5));
  const auto exact = search.findCandidates(self, appearance, false, false);
  EXPECT_EQ(exact.size(), 2u);
  EXPECT_EQ(exact.count(self), 1u);
  EXPECT_EQ(exact.count(twin), 1u);
  EXPECT_EQ(search.findAppearanceBasedCandidate(self), nullptr);
}

TEST_F(TrackableKeyFrameSearchTest, RePositionNeverOffersTheParentOrAnEarlyKeyframe) {
  // Six keyframes at the frame's place; the first five are too early, the
  // sixth is the frame's parent. None has a stored cloud to test-track on.
  std::vector<Frame*> listed;
  for (int i = 0; i < 6; ++i) listed.push_back(listKeyframe(i + 1, poseAt({0.01 * i, 0, 0}, 0)));
  Frame* frame = makeFrame(100, poseAt({0, 0, 0}, 0));
  frame->pose->setParent(listed[5]->pose, Sim3());
  EXPECT_EQ(search.findRePositionCandidate(frame, 1.0f), nullptr);
  EXPECT_EQ(search.overlapTestCount, 0) << "no overlap test for excluded keyframes";

  // A seventh without a stored cloud is overlap-tested but not offered.
  listKeyframe(7, poseAt({0, 0, 0}, 0));
  EXPECT_EQ(search.findRePositionCandidate(frame, 1.0f), nullptr);
  EXPECT_EQ(search.overlapTestCount, 1);
}

}  // namespace
}  // namespace velan

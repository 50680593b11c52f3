// The keyframe graph's reads for other threads: the keyframe list, a
// keyframe's neighbours and the choice of the keyframe to re-track.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "slam/frames/Frame.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/backend/KeyFrameGraphTestAccess.h"

namespace velan {
namespace {

// Frames here differ by id alone: the image is flat grey and no depth is set, as these tests look
// at pointers and never at image content.
std::unique_ptr<Frame> smallFrame(int id) {
  Eigen::Matrix3f K;
  K << 50, 0, 32, 0, 50, 24, 0, 0, 1;
  const std::vector<unsigned char> image(64 * 48, 90);
  return std::make_unique<Frame>(id, 64, 48, K, 0.0, image.data(), nullptr, 1);
}

TEST(KeyFrameGraphSharedReadsTest, RetrackCandidatesComeFromTheOldestThird) {
  // Declared before the graph, so the frames are destroyed after it and the raw pointers in its
  // queue never dangle.
  std::vector<std::unique_ptr<Frame>> frames;
  KeyFrameGraph graph;
  // Starts at an impossible count, so the 10 expected below shows that the queue length is
  // reported even when no candidate is returned.
  int queued = -1;
  for (int i = 0; i < 10; ++i) {
    frames.push_back(smallFrame(i + 1));
    KeyFrameGraphTestAccess::retrackQueue(graph).push_back(frames.back().get());
  }
  // The first argument is a minimum that must be exceeded: 10 queued against 10 gives null, 12
  // against 10 gives a keyframe.
  EXPECT_EQ(graph.takeRetrackCandidate(10, queued), nullptr) << "ten queued keyframes are not enough";
  EXPECT_EQ(queued, 10);

  for (int i = 10; i < 12; ++i) {
    frames.push_back(smallFrame(i + 1));
    KeyFrameGraphTestAccess::retrackQueue(graph).push_back(frames.back().get());
  }
  std::srand(4);
  for (int round = 0; round < 20; ++round) {
    // A third of 12 is 4. The copy is taken before the call because the call reorders the queue,
    // so the four oldest change from round to round.
    const std::vector<Frame*> oldest(KeyFrameGraphTestAccess::retrackQueue(graph).begin(), KeyFrameGraphTestAccess::retrackQueue(graph).begin() + 4);
    Frame* taken = graph.takeRetrackCandidate(10, queued);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(queued, 12);
    EXPECT_NE(std::find(oldest.begin(), oldest.end(), taken), oldest.end()) << "round " << round;
    EXPECT_EQ(KeyFrameGraphTestAccess::retrackQueue(graph).back(), taken) << "moved to the back";
    // An unchanged length shows that the keyframe was moved, neither lost nor queued twice.
    EXPECT_EQ(KeyFrameGraphTestAccess::retrackQueue(graph).size(), 12u);
  }
  // The queue is emptied before the graph is destroyed, since the vector owns these frames and the
  // graph does not.
  KeyFrameGraphTestAccess::retrackQueue(graph).clear();
}

TEST(KeyFrameGraphSharedReadsTest, CopiesOfTheListAndOfTheNeighbours) {
  std::vector<std::unique_ptr<Frame>> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(smallFrame(i + 1));
  KeyFrameGraph graph;
  KeyFrameGraphTestAccess::list(graph, frames[0].get());
  KeyFrameGraphTestAccess::list(graph, frames[1].get());
  // Taken before the third keyframe is listed; a reference to the graph's own list would show
  // three entries below.
  const std::vector<Frame*> listed = graph.keyframes();
  KeyFrameGraphTestAccess::list(graph, frames[2].get());
  EXPECT_EQ(listed.size(), 2u) << "a copy";
  frames[0]->neighbourKeyframes = {frames[1].get(), frames[2].get()};
  std::vector<Frame*> neighbours = graph.neighboursOf(frames[0].get());
  // Neighbours come from a set of pointers without a dependable order, so both sides are sorted
  // before they are compared.
  std::sort(neighbours.begin(), neighbours.end());
  std::vector<Frame*> expected{frames[1].get(), frames[2].get()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(neighbours, expected);
  EXPECT_TRUE(graph.neighboursOf(frames[2].get()).empty());
  KeyFrameGraphTestAccess::clearList(graph);
}

}  // namespace
}  // namespace velan

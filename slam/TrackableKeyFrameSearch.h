// Search of the stored keyframes a keyframe or frame may be aligned to.
//
// Stand-in: this build finds no candidates. findCandidates returns an empty
// set and findRePositionCandidate null, so the constraint search tests
// nothing and keyframe re-activation (off by default) never re-activates.
// The overlap scan and re-position test come with the loop-closure work
// behind this interface.
#pragma once

#include <unordered_set>

#include <Eigen/Core>

namespace velan {

class Frame;
class KeyFrameGraph;

class TrackableKeyFrameSearch {
 public:
  TrackableKeyFrameSearch(KeyFrameGraph* graph, int width, int height, const Eigen::Matrix3f& K)
      : searchGraph(graph), width(width), height(height), K(K) {}

  // Keyframes close enough to measure a constraint with; none in this build.
  std::unordered_set<Frame*> findCandidates(Frame* keyframe, Frame*& appearanceCandidate, bool includeAppearance,
                                            bool closeCandidates) {
    appearanceCandidate = nullptr;
    return {};
  }

  // A stored keyframe the frame could switch to; none in this build.
  Frame* findRePositionCandidate(Frame* frame, float maxScore) { return nullptr; }

  // Offered with no caller; none in this build.
  Frame* findAppearanceBasedCandidate(Frame* frame) { return nullptr; }

  KeyFrameGraph* searchGraph;
  int width;
  int height;
  Eigen::Matrix3f K;
};

}  // namespace velan

// Search of the stored keyframes that a keyframe or frame may be aligned to.
//
// Both questions rest on an overlap scan of every listed keyframe with two
// tests: the distance between the camera centres, normalised by the scene's
// depth (a keyframe's mean inverse depth over its map scale), and the angle
// between the viewing directions, as a share of the mean field of view.
// - findCandidates: keyframes close enough to measure a Sim(3) constraint with
//   (the constraint search, on its own thread);
// - findRePositionCandidate: a stored keyframe a frame could switch to instead
//   of making a new keyframe; candidates are scored with the engine's keyframe
//   selection weights and test-tracked with this search's own SE(3) tracker
//   (the mapping thread).
// Only findRePositionCandidate uses the tracker and the statistics, so the two
// may run on their two threads at once. The keyframe list is read under the
// graph's shared lock, the poses through their own accessors.
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

#include <Eigen/Core>

#include "sophus/se3.hpp"

namespace velan {

class Frame;
class KeyFrameGraph;
class SE3Tracker;

// One keyframe found by the overlap scan.
struct alignas(16) TrackableKFStruct {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Frame* keyframe = nullptr;
  // Maps keyframe-camera coordinates to the frame's (rigid part only).
  Sophus::SE3Group<double> keyframeToFrame;
  float distanceSquared = 0;  // scale-normalised squared distance of the camera centres
  float viewCosine = 0;       // cosine of the angle between the viewing directions
};

class TrackableKeyFrameSearch {
 public:
  TrackableKeyFrameSearch(KeyFrameGraph* graph, int width, int height, const Eigen::Matrix3f& K);
  ~TrackableKeyFrameSearch();
  TrackableKeyFrameSearch(const TrackableKeyFrameSearch&) = delete;
  TrackableKeyFrameSearch& operator=(const TrackableKeyFrameSearch&) = delete;

  // Every listed keyframe whose scale-normalised squared distance to the frame
  // is at most distanceTH and whose viewing direction is within the cone of
  // half-angle angleTH x (fovX + fovY) / 2, in list order. With
  // checkBothScales the smaller of the two depth-to-scale factors is used.
  std::vector<TrackableKFStruct, Eigen::aligned_allocator<TrackableKFStruct>> findEuclideanOverlapFrames(
      Frame* frame, float distanceTH, float angleTH, bool checkBothScales = false);

  // Keyframes to measure constraints with: the overlap scan with a wide
  // (closeCandidates) or a zero distance bound. appearanceCandidate is always
  // set to null (there is no appearance-based place recognition).
  std::unordered_set<Frame*> findCandidates(Frame* keyframe, Frame*& appearanceCandidate, bool includeAppearance,
                                            bool closeCandidates);

  // The stored keyframe the frame tracks best on with a keyframe score below
  // maxScore, never the frame's own parent nor one of the first five
  // keyframes; null when none qualifies.
  Frame* findRePositionCandidate(Frame* frame, float maxScore = 1);

  // Always null: there is no appearance-based place recognition.
  Frame* findAppearanceBasedCandidate(Frame* frame);

  // Statistics of the overlap tests, kept for the engine's timing output.
  float overlapTestMs = 0;
  int overlapTestCount = 0;
  float overlapTestRate = 0;

  float fovX() const { return fovX_; }
  float fovY() const { return fovY_; }

 private:
  KeyFrameGraph* searchGraph;
  std::unique_ptr<SE3Tracker> searchTracker;
  float fovX_;
  float fovY_;
};

}  // namespace velan

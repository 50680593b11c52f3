/*
 * Finds stored keyframes by geometry. One scan over a copy of the graph's keyframe list keeps
 * those that pass a distance and a viewing-angle bound, and both searches start from its result.
 * The constraint search takes that result as it is. The re-position search puts it through
 * costlier stages: predicted overlap, a score, then real tracking whose outcome must agree with
 * the pose known beforehand. The tracker leaves its results in its own members, so candidates are
 * handled strictly one after another.
 */
#include "slam/backend/TrackableKeyFrameSearch.h"

#include <cmath>

#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/Settings.h"
#include "slam/util/StepTiming.h"

namespace velan {

namespace {

using Sim3 = Sophus::Sim3Group<double>;
using SE3 = Sophus::SE3Group<double>;

// The first keyframes are never re-activated.
constexpr int kFirstReactivatableIndex = 5;
// A re-position candidate's test tracking may move it this far (log norm).
constexpr double kMaxRePositionDiscrepancy = 0.2;

// A Sim(3) quaternion carries the scale in its length, so normalising it drops the scale and
// leaves the unit rotation SE(3) needs. The translation is kept unchanged, in the units of the
// target coordinates.
SE3 rigidPart(const Sim3& pose) {
  Eigen::Quaterniond rotation = pose.quaternion();
  rotation.normalize();
  return SE3(rotation, pose.translation());
}

// Lower is better: zero distance and full usage give 0. Were the distance and usage weights 4 and
// 3, a squared distance of 0.01 and a usage of 0.9 would give 0.16 + 0.09 = 0.25.
float keyframeScore(float distanceSquared, float usage) {
  return KFDistWeight * distanceSquared * KFDistWeight + (1 - usage) * (1 - usage) * KFUsageWeight * KFUsageWeight;
}

}  // namespace

// Each field of view is the full angle in radians, 2 atan(size / (2 f)): a width of 640 with a
// focal length of 320 gives 2 atan(1), or 90 degrees.
TrackableKeyFrameSearch::TrackableKeyFrameSearch(KeyFrameGraph* graph, int width, int height,
                                                 const Eigen::Matrix3f& K)
    : searchGraph(graph),
      searchTracker(std::make_unique<SE3Tracker>(width, height, K)),
      fovX_(2 * std::atan(static_cast<float>(width) / K(0, 0) / 2)),
      fovY_(2 * std::atan(static_cast<float>(height) / K(1, 1) / 2)) {}

// Defined here because the header only forward-declares SE3Tracker, and unique_ptr needs the
// complete type to delete it.
TrackableKeyFrameSearch::~TrackableKeyFrameSearch() = default;

std::vector<TrackableKFStruct, Eigen::aligned_allocator<TrackableKFStruct>>
TrackableKeyFrameSearch::findEuclideanOverlapFrames(Frame* frame, float distanceTH, float angleTH,
                                                    bool checkBothScales) {
  const float cosTH = std::cos(angleTH * 0.5f * (fovX_ + fovY_));
  const Sim3 frameToWorld = frame->pose->getCamToWorld();
  const Eigen::Vector3d position = frameToWorld.translation();
  const Eigen::Vector3d direction = frameToWorld.rotationMatrix().col(2);
  const float scaleFrame =
      checkBothScales ? frame->averageIdepth() / static_cast<float>(frameToWorld.scale()) : 1.0f;

  std::vector<TrackableKFStruct, Eigen::aligned_allocator<TrackableKFStruct>> found;
  for (Frame* keyframe : searchGraph->keyframes()) {
    const Sim3 keyframeToWorld = keyframe->pose->getCamToWorld();
    // Turns a distance in world units into a share of the scene depth: mean inverse depth 0.5 at
    // scale 2 gives 0.25, so centres 0.4 apart count as 0.1, squared 0.01.
    float factor = keyframe->averageIdepth() / static_cast<float>(keyframeToWorld.scale());
    if (checkBothScales && scaleFrame < factor) factor = scaleFrame;

    const Eigen::Vector3d D = (position - keyframeToWorld.translation()) * static_cast<double>(factor);
    const float distanceSquared = static_cast<float>(D.dot(D));
    if (distanceSquared > distanceTH) continue;
    const float viewCosine = static_cast<float>(direction.dot(keyframeToWorld.rotationMatrix().col(2)));
    if (viewCosine < cosTH) continue;

    TrackableKFStruct entry;
    entry.keyframe = keyframe;
    // The scale is dropped before inverting, so the translation stays in the keyframe's own units.
    entry.keyframeToFrame = rigidPart(keyframeToWorld.inverse() * frameToWorld).inverse();
    entry.distanceSquared = distanceSquared;
    entry.viewCosine = viewCosine;
    found.push_back(entry);
  }
  return found;
}

std::unordered_set<Frame*> TrackableKeyFrameSearch::findCandidates(Frame* keyframe, Frame*& appearanceCandidate,
                                                                   bool /*includeAppearance*/,
                                                                   bool closeCandidates) {
  appearanceCandidate = nullptr;
  // Dividing by the squared weight states the bound in units of the score's distance term. Without
  // closeCandidates it is 0, which only a coinciding camera centre passes.
  const float distanceTH = (closeCandidates ? 15.0f : 0.0f) / (KFDistWeight * KFDistWeight);
  const float angleTH = 1.0f - (closeCandidates ? 0.25f : 0.0f);
  std::unordered_set<Frame*> result;
  for (const TrackableKFStruct& entry : findEuclideanOverlapFrames(keyframe, distanceTH, angleTH, true))
    result.insert(entry.keyframe);
  return result;
}

Frame* TrackableKeyFrameSearch::findRePositionCandidate(Frame* frame, float maxScore) {
  // A keyframe beyond this distance would reach maxScore by its distance term alone, so it is
  // dropped before any overlap test.
  const auto candidates =
      findEuclideanOverlapFrames(frame, maxScore / (KFDistWeight * KFDistWeight), 0.75f, false);
  const FramePoseStruct* parent = frame->pose->parentPose;

  float best = maxScore;
  Frame* bestFrame = nullptr;
  for (const TrackableKFStruct& candidate : candidates) {
    if (parent != nullptr && candidate.keyframe->id() == parent->frameId) continue;
    if (candidate.keyframe->keyframeIndex < kFirstReactivatableIndex) continue;

    const timing::StepTimer overlapTest;
    const float usage = searchTracker->checkPermaRefOverlap(candidate.keyframe, candidate.keyframeToFrame);
    overlapTestMs = timing::runningAverage(overlapTestMs, overlapTest.elapsedMs());
    ++overlapTestCount;

    const float score = keyframeScore(candidate.distanceSquared, usage);
    // Written as a negation so that a NaN score is rejected too.
    if (!(score < maxScore)) continue;

    const SE3 tracked = searchTracker->trackFrameOnPermaref(candidate.keyframe, frame, candidate.keyframeToFrame);
    // The map scale is not divided out here, unlike in the scan, because the tracked translation
    // is already in keyframe units.
    const Eigen::Vector3d D = tracked.translation() * static_cast<double>(candidate.keyframe->averageIdepth());
    const float newScore = keyframeScore(static_cast<float>(D.dot(D)), searchTracker->usageShare);
    // Both poses map keyframe to frame, so their product is the identity, with norm 0, when
    // tracking confirms the starting pose.
    const double discrepancy = (candidate.keyframeToFrame * tracked.inverse()).log().norm();
    const float counted = searchTracker->goodPointCount + searchTracker->badPointCount;
    // For example, 80 good and 20 bad points at a usage of 0.5 give 0.4. With no points at all
    // this is NaN, which fails the threshold test below.
    const float good = searchTracker->goodPointCount * searchTracker->usageShare / counted;

    if (searchTracker->trackingOk && newScore < best && good > relocalizationTH &&
        discrepancy < kMaxRePositionDiscrepancy) {
      best = score;
      bestFrame = candidate.keyframe;
    }
  }
  return bestFrame;
}

Frame* TrackableKeyFrameSearch::findAppearanceBasedCandidate(Frame* /*frame*/) { return nullptr; }

}  // namespace velan

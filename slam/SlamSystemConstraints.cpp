// Constraint search and pose-graph optimisation.
//
// Every finished keyframe is tied into the map by Sim(3) constraints: the
// constraint-search thread collects the stored keyframes it may see (close
// candidates, near in position and view, confirmed by two SE(3) test
// trackings; far candidates, at least four hops away in the graph), measures
// each by two-way Sim(3) alignment on levels 4 to 1 with growing strictness,
// and inserts the accepted constraints in both directions, plus one to the
// keyframe's tracking parent (measured, or a fixed stiff fallback). Between
// new keyframes it re-examines older ones from the retrack queue. The
// optimisation thread runs the pose graph and leaves its results for the
// mapping thread to merge.
#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <g2o/core/robust_kernel_huber.h>

#include "slam/backend/ConstraintSearchRules.h"
#include "slam/backend/EdgeSim3.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/tracking/SE3Tracker.h"
#include "slam/Settings.h"
#include "slam/tracking/Sim3Tracker.h"
#include "slam/SlamSystem.h"
#include "slam/backend/TrackableKeyFrameSearch.h"
#include "slam/tracking/TrackingReference.h"
#include "slam/backend/VertexSim3.h"

namespace velan {

namespace {

using Sim3 = SlamSystem::Sim3;
using SE3 = SlamSystem::SE3;
using ConstraintList = std::vector<std::unique_ptr<KFConstraintStruct>>;

// A keyframe that moved less than this (log norm) since its last search is not searched again.
constexpr double kMinSearchMotion = 0.01;
// The disturbance of the close-candidate test trackings (radians about x).
constexpr double kTestDisturbance = 0.05;
// Close candidates whose two test trackings disagree by this rotation (log norm) are dropped.
constexpr double kMaxTestRotationDisagreement = 0.09;
// Retrack queue length up to which the retrack pass does nothing.
constexpr std::size_t kMinRetrackQueue = 10;
// Failed retrack searches in a row, short of the queue's length by this
// margin, after which the retrack pass stops asking for another at once.
constexpr int kRetrackFailureMargin = 5;
// Consistency bounds of the three test steps of a constraint (levels 4-3, 2,
// 1), each multiplied by the strictness: later steps see finer levels with
// more points and so larger sums.
constexpr float kCoarseStepBound = 3000;
constexpr float kMiddleStepBound = 4000;
constexpr float kFineStepBound = 6000;
// Strictness of the keyframe's test against its parent, loose: the parent
// tracked it, so a constraint to it is expected.
constexpr float kParentStrictness = 100;
// Huber width of an accepted constraint, in square roots of the fine bound.
constexpr double kHuberWidthFactor = 5;

// The rigid part of the similarity, with its rotation turned by the
// disturbance on the given side, as the start of a test tracking.
SE3 disturbedRigidPart(const Sim3& pose, const Sophus::SO3Group<double>& disturbance, bool disturbOnRight) {
  Eigen::Quaterniond rotation = pose.quaternion();
  rotation.normalize();
  Eigen::Quaterniond turned = disturbOnRight ? rotation * disturbance.quaternion() : disturbance.quaternion() * rotation;
  turned.normalize();
  return SE3(turned, pose.translation());
}

Sim3 camToWorld(Frame* frame) { return frame->pose->getCamToWorld(); }

}  // namespace

// The candidates of one constraint search and what is known of them.
struct SlamSystem::ConstraintCandidates {
  // The appearance-based candidate (always null: no place recognition).
  Frame* appearanceCandidate = nullptr;
  // Stored keyframes the search may see and the keyframe is not connected to yet.
  std::unordered_set<Frame*> unconnected;
  // Each candidate's pose relative to the keyframe, from the current poses.
  std::unordered_map<Frame*, Sim3, std::hash<Frame*>, std::equal_to<Frame*>,
                     Eigen::aligned_allocator<std::pair<Frame* const, Sim3>>>
      candidateToKeyframe;
  // Graph distances of the keyframes from the keyframe's parent.
  std::unordered_map<Frame*, int> distancesToParent;
  // The candidates to measure: near in position and view, and far in the graph.
  std::vector<Frame*> close;
  std::vector<Frame*> far;
};

namespace {

// Whether the keyframe moved enough since its last search to be searched again.
bool movedSinceLastSearch(Frame* keyframe) {
  return (keyframe->constraintSearchPose * camToWorld(keyframe).inverse()).log().norm() >= kMinSearchMotion;
}

void appendPair(ConstraintList& constraints, std::unique_ptr<KFConstraintStruct>& e1,
                std::unique_ptr<KFConstraintStruct>& e2) {
  constraints.push_back(std::move(e1));
  constraints.push_back(std::move(e2));
}

// Removes the candidate from the list, if there, without keeping the order.
void removeUnordered(std::vector<Frame*>& list, Frame* candidate) {
  const auto slot = std::find(list.begin(), list.end(), candidate);
  if (slot != list.end()) {
    *slot = list.back();
    list.pop_back();
  }
}

}  // namespace

int SlamSystem::findConstraintsForNewKeyFrames(Frame* newKeyFrame, bool forceParent, bool useFABMAP,
                                               float closeCandidatesTH) {
  FramePoseStruct* parentPose = newKeyFrame->pose->parentPose;
  ConstraintList constraints;
  if (parentPose == nullptr) {
    insertIntoGraph(newKeyFrame, constraints);
    return 0;
  }
  if (!forceParent && !movedSinceLastSearch(newKeyFrame)) return 0;
  newKeyFrame->constraintSearchPose = camToWorld(newKeyFrame);
  Frame* parent = parentPose->frame;

  ConstraintCandidates candidates = findUnconnectedCandidates(newKeyFrame, parent, useFABMAP, closeCandidatesTH != 0);
  sortCloseAndFar(newKeyFrame, candidates);
  dropRetriedAndLimit(newKeyFrame, candidates);
  measureCandidates(newKeyFrame, candidates, constraints);
  // A parent without a pose-graph vertex (it never entered the graph) gets no edge.
  if (parent != nullptr && forceParent && parent->pose != nullptr && parent->pose->vertex != nullptr)
    measureParent(newKeyFrame, parent, candidates, constraints);
  insertIntoGraph(newKeyFrame, constraints);

  newKeyframeReference->invalidate();
  candidateReference->invalidate();
  return static_cast<int>(constraints.size());
}

SlamSystem::ConstraintCandidates SlamSystem::findUnconnectedCandidates(Frame* keyframe, Frame* parent,
                                                                       bool useFABMAP, bool includeClose) {
  ConstraintCandidates candidates;
  candidates.unconnected =
      trackableKeyFrameSearch->findCandidates(keyframe, candidates.appearanceCandidate, useFABMAP, includeClose);
  for (Frame* neighbour : keyframe->neighbourKeyframes) candidates.unconnected.erase(neighbour);

  std::shared_lock<std::shared_mutex> consistency(poseConsistencyMutex);
  const Sim3 worldToKeyframe = camToWorld(keyframe).inverse();
  for (Frame* candidate : candidates.unconnected)
    candidates.candidateToKeyframe[candidate] = worldToKeyframe * camToWorld(candidate);
  if (parent != nullptr) keyFrameGraph->calculateGraphDistancesToFrame(parent, &candidates.distancesToParent);
  return candidates;
}

void SlamSystem::sortCloseAndFar(Frame* keyframe, ConstraintCandidates& candidates) {
  // A candidate is close when two SE(3) test trackings, one each way from a
  // slightly turned estimate, both succeed and agree in rotation.
  const Sophus::SO3Group<double> disturbance = Sophus::SO3Group<double>::exp(Eigen::Vector3d(kTestDisturbance, 0, 0));
  for (Frame* candidate : candidates.unconnected) {
    if (!constraint_rules::isEligible(candidate, keyframe)) continue;
    const Sim3& estimate = candidates.candidateToKeyframe[candidate];

    const SE3 candidateToFrameStart = disturbedRigidPart(estimate.inverse(), disturbance, true);
    const SE3 candidateToFrame = constraintSE3Tracker->trackFrameOnPermaref(candidate, keyframe, candidateToFrameStart);
    if (constraintSE3Tracker->trackingOk) {
      const SE3 frameToCandidateStart = disturbedRigidPart(estimate, disturbance, false);
      const SE3 frameToCandidate =
          constraintSE3Tracker->trackFrameOnPermaref(keyframe, candidate, frameToCandidateStart);
      if (constraintSE3Tracker->trackingOk &&
          (frameToCandidate.so3() * candidateToFrame.so3()).log().norm() < kMaxTestRotationDisagreement)
        candidates.close.push_back(candidate);
    }

    const auto distance = candidates.distancesToParent.find(candidate);
    if (candidate == candidates.appearanceCandidate ||
        (distance != candidates.distancesToParent.end() &&
         distance->second >= constraint_rules::kFarGraphDistance))
      candidates.far.push_back(candidate);
  }
}

void SlamSystem::dropRetriedAndLimit(Frame* keyframe, ConstraintCandidates& candidates) {
  // What failed before from about the same estimate is not tried again.
  std::vector<Frame*>& close = candidates.close;
  close.erase(std::remove_if(close.begin(), close.end(),
                             [&](Frame* candidate) {
                               return constraint_rules::closeCandidateFailedBefore(
                                   keyframe, candidate, candidates.candidateToKeyframe[candidate]);
                             }),
              close.end());
  std::vector<Frame*>& far = candidates.far;
  for (std::size_t i = 0; i < far.size();) {
    if (constraint_rules::farCandidateFailedBefore(keyframe, far[i])) {
      far[i] = far.back();
      far.pop_back();
    } else {
      ++i;
    }
  }
  constraint_rules::limitCloseCandidates(close, static_cast<std::size_t>(std::max(maxLoopClosureCandidates, 0)));
  constraint_rules::limitFarCandidates(far, constraint_rules::farCandidateLimit(maxLoopClosureCandidates),
                                       candidates.appearanceCandidate);
}

void SlamSystem::measureCandidates(Frame* keyframe, ConstraintCandidates& candidates, ConstraintList& constraints) {
  newKeyframeReference->importFrame(keyframe);
  std::unique_ptr<KFConstraintStruct> e1, e2;
  // Close candidates start from their estimate; one that is measured is not
  // measured again as a far one.
  for (Frame* candidate : candidates.close) {
    testConstraint(candidate, e1, e2, candidates.candidateToKeyframe[candidate], loopclosureStrictness);
    if (!e1) continue;
    appendPair(constraints, e1, e2);
    removeUnordered(candidates.far, candidate);
  }
  // Far candidates start from the identity.
  for (Frame* candidate : candidates.far) {
    testConstraint(candidate, e1, e2, Sim3(), loopclosureStrictness);
    if (e1) appendPair(constraints, e1, e2);
  }
}

void SlamSystem::measureParent(Frame* keyframe, Frame* parent, const ConstraintCandidates& candidates,
                               ConstraintList& constraints) {
  // Measured with a loose bound, or tied by the fallback.
  const auto known = candidates.candidateToKeyframe.find(parent);
  Sim3 parentEstimate;
  if (known != candidates.candidateToKeyframe.end()) parentEstimate = known->second;
  std::unique_ptr<KFConstraintStruct> e1, e2;
  testConstraint(parent, e1, e2, parentEstimate, kParentStrictness);
  if (e1) {
    appendPair(constraints, e1, e2);
    return;
  }
  std::shared_lock<std::shared_mutex> consistency(poseConsistencyMutex);
  constraints.push_back(constraint_rules::fallbackParentConstraint(keyframe, parent, camToWorld(keyframe),
                                                                   camToWorld(parent), loopclosureStrictness));
}

void SlamSystem::insertIntoGraph(Frame* keyframe, ConstraintList& constraints) {
  std::lock_guard<std::mutex> lock(newConstraintMutex);
  keyFrameGraph->addKeyFrame(keyframe);
  for (std::unique_ptr<KFConstraintStruct>& constraint : constraints)
    keyFrameGraph->insertConstraint(std::move(constraint));
  newConstraintAdded = true;
  newConstraintSignal.notify_all();
}

void SlamSystem::testConstraint(Frame* candidate, std::unique_ptr<KFConstraintStruct>& e1,
                                std::unique_ptr<KFConstraintStruct>& e2, const Sim3& candidateToKeyframe,
                                float strictness) {
  candidateReference->importFrame(candidate);
  Sim3 keyframeToCandidate = candidateToKeyframe.inverse();
  Sim3 candidateToKeyframeRefined = candidateToKeyframe;
  e1.reset();
  e2.reset();

  auto fail = [&]() {
    e1.reset();
    e2.reset();
    newKeyframeReference->keyframe->trackFailures.emplace(candidate, candidateToKeyframe);
  };

  if (!constraint_rules::passes(tryTrackSim3(newKeyframeReference.get(), candidateReference.get(), 4, 3,
                                             keyframeToCandidate, candidateToKeyframeRefined, nullptr, nullptr),
                                kCoarseStepBound * strictness))
    return fail();
  if (!constraint_rules::passes(tryTrackSim3(newKeyframeReference.get(), candidateReference.get(), 2, 2,
                                             keyframeToCandidate, candidateToKeyframeRefined, nullptr, nullptr),
                                kMiddleStepBound * strictness))
    return fail();
  e1 = std::make_unique<KFConstraintStruct>();
  e2 = std::make_unique<KFConstraintStruct>();
  if (!constraint_rules::passes(tryTrackSim3(newKeyframeReference.get(), candidateReference.get(), 1, 1,
                                             keyframeToCandidate, candidateToKeyframeRefined, e1.get(), e2.get()),
                                kFineStepBound * strictness))
    return fail();

  const double delta = kHuberWidthFactor * std::sqrt(static_cast<double>(kFineStepBound) * loopclosureStrictness);
  e1->robustKernel = new g2o::RobustKernelHuber(delta);
  e2->robustKernel = new g2o::RobustKernelHuber(delta);
}

float SlamSystem::tryTrackSim3(TrackingReference* A, TrackingReference* B, int levelStart, int levelEnd,
                               Sim3& AtoB, Sim3& BtoA, KFConstraintStruct* e1, KFConstraintStruct* e2) {
  auto failed = [](const Sim3Tracker& tracker, const Sim3& result) {
    const double norm = result.quaternion().norm();
    // Residuals or information that are not finite fail too, rather than
    // slipping through the bounds, which only compare greater-than.
    return tracker.hasDiverged || !(norm <= 1e10 && norm >= 1e-10) || tracker.sim3Information(0, 0) == 0 ||
           tracker.sim3Information(6, 6) == 0 || !tracker.sim3Information.allFinite() ||
           !std::isfinite(tracker.finalResidual) || !std::isfinite(tracker.finalPhotometricResidual);
  };

  BtoA = constraintTracker->trackFrameSim3(A, B->keyframe, BtoA, levelStart, levelEnd);
  const Sim3Tracker::Matrix7f informationBtoA = constraintTracker->sim3Information;
  const float usageBtoA = constraintTracker->usageShare;
  const float depthBtoA = constraintTracker->finalDepthResidual;
  const float photometricBtoA = constraintTracker->finalPhotometricResidual;
  const float residualBtoA = constraintTracker->finalResidual;
  if (failed(*constraintTracker, BtoA)) return constraint_rules::kFailedConsistency;

  AtoB = constraintTracker->trackFrameSim3(B, A->keyframe, AtoB, levelStart, levelEnd);
  const Sim3Tracker::Matrix7f informationAtoB = constraintTracker->sim3Information;
  if (failed(*constraintTracker, AtoB)) return constraint_rules::kFailedConsistency;

  const float consistency =
      constraint_rules::forwardBackwardConsistency(AtoB, informationAtoB, BtoA, informationBtoA);

  if (e1 != nullptr && e2 != nullptr) {
    e1->firstKeyframe = A->keyframe;
    e1->secondKeyframe = B->keyframe;
    e1->relativePose = BtoA;
    e1->information = informationBtoA.cast<double>();
    e1->usage = usageBtoA;
    e1->meanDepthResidual = depthBtoA;
    e1->meanPhotometricResidual = photometricBtoA;
    e1->meanResidual = residualBtoA;

    e2->firstKeyframe = B->keyframe;
    e2->secondKeyframe = A->keyframe;
    e2->relativePose = AtoB;
    e2->information = informationAtoB.cast<double>();
    e2->usage = constraintTracker->usageShare;
    e2->meanDepthResidual = constraintTracker->finalDepthResidual;
    e2->meanPhotometricResidual = constraintTracker->finalPhotometricResidual;
    e2->meanResidual = constraintTracker->finalResidual;

    e1->forwardBackwardConsistency = e2->forwardBackwardConsistency = consistency;
  }
  return consistency;
}

bool SlamSystem::retrackOlderKeyframe(int& failedCount) {
  int queued = 0;
  Frame* keyframe = keyFrameGraph->takeRetrackCandidate(kMinRetrackQueue, queued);
  if (keyframe == nullptr) return false;
  const int found = findConstraintsForNewKeyFrames(keyframe, false, false, 2.0f);
  failedCount = found > 0 ? 0 : failedCount + 1;
  return failedCount < queued - kRetrackFailureMargin;
}

int SlamSystem::fullReConstraintTrack() {
  int added = 0;
  for (Frame* keyframe : keyFrameGraph->keyframes()) {
    if (!keepRunning) break;
    if (keyframe->pose->inPoseGraph) added += findConstraintsForNewKeyFrames(keyframe, false, false, 1.0f);
  }
  return added;
}

bool SlamSystem::optimizationIteration(int iterations, float minChange) {
  const timing::StepTimer iteration;
  std::lock_guard<std::mutex> graphLock(poseGraphMutex);
  {
    std::lock_guard<std::mutex> lock(newConstraintMutex);
    keyFrameGraph->addElementsFromBuffer();
  }
  const int done = keyFrameGraph->optimize(iterations);

  float maxChange = 0;
  {
    std::shared_lock<std::shared_mutex> consistency(poseConsistencyMutex);
    keyFrameGraph->forEachKeyframe([&maxChange](Frame* keyframe) {
      keyframe->constraintErrorSum = 0;
      keyframe->constraintCount = 0;
      FramePoseStruct* record = keyframe->pose;
      if (!record->inPoseGraph) return;
      const VertexSim3* vertex = static_cast<const VertexSim3*>(record->vertex);
      const Sim3 estimate = vertex->estimate();
      const Eigen::Matrix<float, 7, 1> change = (estimate * record->getCamToWorld().inverse()).log().cast<float>();
      for (int k = 0; k < 7; ++k) maxChange = std::max(maxChange, std::fabs(change[k]));
      record->setPoseGraphOptResult(estimate);
      for (const g2o::OptimizableGraph::Edge* edge : vertex->edges()) {
        keyframe->constraintErrorSum += static_cast<float>(edge->chi2());
        keyframe->constraintCount += 1;
      }
    });
    unmergedOptimizationResult = true;
  }

  timings.addOptimizationIteration(iteration.elapsedMs());
  return done == iterations && maxChange > minChange;
}

void SlamSystem::optimizeGraph() {
  {
    std::lock_guard<std::mutex> graphLock(poseGraphMutex);
    keyFrameGraph->optimize(1000);
  }
  mergeOptimizationOffset();
}

}  // namespace velan

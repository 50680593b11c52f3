// The rules by which the constraint search picks, limits and judges the
// keyframes it measures Sim(3) constraints with, apart from the tracking
// itself, so that each rule can be checked on its own.
#pragma once

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "sophus/sim3.hpp"

namespace velan {

class Frame;
struct KFConstraintStruct;

namespace constraint_rules {

using Sim3 = Sophus::Sim3Group<double>;
using Matrix7f = Eigen::Matrix<float, 7, 7>;

// Consistency reported for an alignment that failed.
constexpr float kFailedConsistency = 1e20f;
// Keyframes below this list index are never tested (the map is not settled yet).
constexpr int kFirstTestedIndex = 5;
// Graph distance from the keyframe's parent from which a candidate counts as far.
constexpr int kFarGraphDistance = 4;
// A failed candidate is not tried again from an estimate this close (log norm).
constexpr double kCloseRetryDistance = 0.1;
constexpr double kFarRetryDistance = 0.2;

// Whether the candidate may be tested against the keyframe: not the keyframe
// itself, in the pose graph, not the keyframe's parent, listed at index 5 or later.
bool isEligible(const Frame* candidate, const Frame* keyframe);

// Whether a close candidate failed before from nearly the same estimate
// (candidate to keyframe).
bool closeCandidateFailedBefore(const Frame* keyframe, Frame* candidate, const Sim3& estimate);
// Whether a far candidate failed before (far candidates start from the identity).
bool farCandidateFailedBefore(const Frame* keyframe, Frame* candidate);

// Keeps at most maxCount close candidates, dropping first the one with the
// most neighbours inside the close set.
void limitCloseCandidates(std::vector<Frame*>& close, std::size_t maxCount);
// Keeps at most maxCount far candidates, dropping random ones (rand()) except
// the appearance-based candidate.
void limitFarCandidates(std::vector<Frame*>& far, std::size_t maxCount, const Frame* appearanceCandidate);
// The far limit for a close limit: the larger of (close + 1) / 2 and 5.
std::size_t farCandidateLimit(int maxLoopClosureCandidates);

// Forward-backward consistency of two alignments with their information
// matrices: d^T H d with d = log(AtoB BtoA) and H the inverse of the combined
// covariance. kFailedConsistency when an information matrix or the combined
// covariance cannot be inverted, or anything is not finite.
float forwardBackwardConsistency(const Sim3& AtoB, const Matrix7f& informationAtoB, const Sim3& BtoA,
                                 const Matrix7f& informationBtoA);

// Whether a test step with that consistency passes its bound; a consistency
// that is not a number fails.
inline bool passes(float consistency, float bound) { return consistency <= bound; }

// The constraint that keeps a keyframe tied to its parent when their test
// fails: their current relative pose with a fixed, stiff information and a
// Huber kernel.
std::unique_ptr<KFConstraintStruct> fallbackParentConstraint(Frame* keyframe, Frame* parent,
                                                             const Sim3& keyframeToWorld, const Sim3& parentToWorld,
                                                             float loopclosureStrictness);
// The fixed information of the fallback constraint (already multiplied).
Eigen::Matrix<double, 7, 7> fallbackInformation();

}  // namespace constraint_rules
}  // namespace velan

/*
 * Decides which stored keyframes a keyframe may be matched with, how many of them are kept, and
 * how a pair of alignments is scored. Candidates go through the eligibility and earlier-failure
 * tests, then through the two limiters, which shrink the caller's vectors in place. The
 * consistency score compares a forward with a backward alignment, and the fallback constraint
 * stands in where the tie to the parent could not be measured. The functions keep no state between
 * calls, apart from the shared sequence of rand().
 */
#include "slam/backend/ConstraintSearchRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <Eigen/Cholesky>
#include <g2o/core/robust_kernel_huber.h>

#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KFConstraintStruct.h"

namespace velan {
namespace constraint_rules {

bool isEligible(const Frame* candidate, const Frame* keyframe) {
  if (candidate->id() == keyframe->id()) return false;
  if (!candidate->pose->inPoseGraph) return false;
  const FramePoseStruct* parent = keyframe->pose->parentPose;
  if (parent != nullptr && parent->frameId == candidate->id()) return false;
  // The two tests above compare frame ids, but this one compares the position in the keyframe
  // list. A keyframe that is not listed yet has a negative index and is turned down here as well.
  return candidate->keyframeIndex >= kFirstTestedIndex;
}

bool closeCandidateFailedBefore(const Frame* keyframe, Frame* candidate, const Sim3& estimate) {
  // One candidate can have several recorded failures, so each is compared. The product below is
  // the identity when the estimate equals the recorded one, and its log norm grows with the
  // translation, rotation and scale between them.
  const auto range = keyframe->trackFailures.equal_range(candidate);
  for (auto entry = range.first; entry != range.second; ++entry)
    if ((estimate.inverse() * entry->second).log().norm() < kCloseRetryDistance) return true;
  return false;
}

bool farCandidateFailedBefore(const Frame* keyframe, Frame* candidate) {
  const auto range = keyframe->trackFailures.equal_range(candidate);
  for (auto entry = range.first; entry != range.second; ++entry)
    if (entry->second.log().norm() < kFarRetryDistance) return true;
  return false;
}

void limitCloseCandidates(std::vector<Frame*>& close, std::size_t maxCount) {
  while (close.size() > maxCount) {
    std::size_t worst = 0;
    // Starting at -1 lets the first entry win even when no candidate has a neighbour in the set,
    // so each round removes exactly one. Ties keep the earliest entry. The counts are taken afresh
    // each round because a removal lowers those of its neighbours: with A linked to B and C, the
    // counts are 2, 1, 1, and once A is gone they are 0, 0.
    int worstCount = -1;
    for (std::size_t i = 0; i < close.size(); ++i) {
      int count = 0;
      for (Frame* other : close)
        if (close[i]->neighbourKeyframes.count(other) != 0) ++count;
      if (count > worstCount) {
        worstCount = count;
        worst = i;
      }
    }
    close.erase(close.begin() + static_cast<std::ptrdiff_t>(worst));
  }
}

void limitFarCandidates(std::vector<Frame*>& far, std::size_t maxCount, const Frame* appearanceCandidate) {
  while (far.size() > maxCount) {
    // Drawing the appearance candidate only causes another draw, so maxCount must be at least 1
    // for the loop to end when that candidate is in the set. farCandidateLimit gives at least 5.
    const std::size_t position = static_cast<std::size_t>(std::rand()) % far.size();
    if (far[position] == appearanceCandidate) continue;
    // Overwriting with the last entry avoids shifting the rest, at the price of the vector's
    // order.
    far[position] = far.back();
    far.pop_back();
  }
}

std::size_t farCandidateLimit(int maxLoopClosureCandidates) {
  // The division is on integers: 20 gives 21 / 2 = 10, while 6 gives 3 and is raised to 5.
  return static_cast<std::size_t>(std::max((maxLoopClosureCandidates + 1) / 2, 5));
}

float forwardBackwardConsistency(const Sim3& AtoB, const Matrix7f& informationAtoB, const Sim3& BtoA,
                                 const Matrix7f& informationBtoA) {
  using Matrix7d = Eigen::Matrix<double, 7, 7>;
  const Matrix7d infoAB = informationAtoB.cast<double>();
  const Matrix7d infoBA = informationBtoA.cast<double>();
  if (!infoAB.allFinite() || !infoBA.allFinite()) return kFailedConsistency;
  // Checked inversions: an information matrix that is not positive definite
  // has no covariance.
  const Eigen::LLT<Matrix7d> llAB(infoAB);
  const Eigen::LLT<Matrix7d> llBA(infoBA);
  if (llAB.info() != Eigen::Success || llBA.info() != Eigen::Success) return kFailedConsistency;
  const Matrix7d identity = Matrix7d::Identity();
  const Matrix7d Adj = AtoB.Adj();
  // BtoA's covariance belongs to a change applied to the right of AtoB in the product. The adjoint
  // carries it to the left side, where both covariances refer to the same tangent space and can be
  // added.
  const Matrix7d covariance = llAB.solve(identity) + Adj * llBA.solve(identity) * Adj.transpose();
  const Eigen::LLT<Matrix7d> llCovariance(covariance);
  if (llCovariance.info() != Eigen::Success) return kFailedConsistency;
  const Eigen::Matrix<double, 7, 1> d = (AtoB * BtoA).log();
  const double consistency = d.dot(llCovariance.solve(d));
  if (!std::isfinite(consistency)) return kFailedConsistency;
  return static_cast<float>(consistency);
}

Eigen::Matrix<double, 7, 7> fallbackInformation() {
  Eigen::Matrix<double, 7, 7> information;
  information << 0.8098, -0.1507, -0.0557, 0.1211, 0.7657, 0.0120, 0,  //
      -0.1507, 2.1724, -0.1103, -1.9279, -0.1182, 0.1943, 0,          //
      -0.0557, -0.1103, 0.2643, -0.0021, -0.0657, -0.0028, 0.0304,    //
      0.1211, -1.9279, -0.0021, 2.3110, 0.1039, -0.0934, 0.0005,      //
      0.7657, -0.1182, -0.0657, 0.1039, 1.0545, 0.0743, -0.0028,      //
      0.0120, 0.1943, -0.0028, -0.0934, 0.0743, 0.4511, 0,            //
      0, 0, 0.0304, 0.0005, -0.0028, 0, 0.0228;
  // 1e9 / 5^2: a stiff tie, as from a tracking residual of 5 at 1e9 weight.
  return information * 4e7;
}

std::unique_ptr<KFConstraintStruct> fallbackParentConstraint(Frame* keyframe, Frame* parent,
                                                             const Sim3& keyframeToWorld, const Sim3& parentToWorld,
                                                             float loopclosureStrictness) {
  auto constraint = std::make_unique<KFConstraintStruct>();
  constraint->firstKeyframe = keyframe;
  constraint->secondKeyframe = parent;
  // This is the value the edge expects between its two vertices, so the constraint starts with
  // zero error and resists only later changes.
  constraint->relativePose = keyframeToWorld.inverse() * parentToWorld;
  constraint->information = fallbackInformation();
  // The record holds the kernel as a raw pointer and deletes it itself until an edge takes it
  // over. A strictness of 1.5 gives a width of sqrt(9000), about 94.9.
  constraint->robustKernel = new g2o::RobustKernelHuber(std::sqrt(6000.0 * loopclosureStrictness));
  constraint->meanResidual = 10;
  constraint->meanDepthResidual = 10;
  constraint->meanPhotometricResidual = 10;
  constraint->usage = 0;
  return constraint;
}

}  // namespace constraint_rules
}  // namespace velan

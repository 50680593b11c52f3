// The rules of the constraint search on small hand-made keyframes: which
// candidates may be tested, how many, which earlier failures are skipped, the
// forward-backward consistency, and the fallback tie to the parent.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Eigenvalues>
#include <g2o/core/robust_kernel.h>
#include <gtest/gtest.h>

#include "slam/backend/ConstraintSearchRules.h"
#include "slam/frames/Frame.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/backend/KFConstraintStruct.h"
#include "slam/Settings.h"

namespace velan {
namespace {

using namespace constraint_rules;
using Matrix7f = Eigen::Matrix<float, 7, 7>;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Index and pose-graph flag are set by hand because no graph runs in these tests. The caller owns
// the frame, so it must keep the returned pointer as long as raw pointers to it sit in candidate
// lists, neighbour sets or failure records.
std::unique_ptr<Frame> keyframe(int id, int listIndex, bool inPoseGraph = true) {
  Eigen::Matrix3f K;
  K << 50, 0, 32, 0, 50, 24, 0, 0, 1;
  const std::vector<unsigned char> image(kWidth * kHeight, 100);
  auto frame = std::make_unique<Frame>(id, kWidth, kHeight, K, 0.0, image.data(), nullptr, 1);
  frame->keyframeIndex = listIndex;
  frame->pose->inPoseGraph = inPoseGraph;
  return frame;
}

// Scale travels inside the matrix, as rotation times scale, and the y and z shifts are fixed. A tx
// of 0.3 therefore gives a translation of length sqrt(0.09 + 0.01 + 0.04), about 0.37, and no
// result of this helper is the identity.
Sim3 similarity(double rx, double ry, double rz, double tx, double scale) {
  return Sim3(Sophus::SO3Group<double>::exp(Eigen::Vector3d(rx, ry, rz)).matrix() * scale,
              Eigen::Vector3d(tx, 0.1, -0.2));
}

TEST(ConstraintSearchRulesTest, EligibleCandidates) {
  auto searching = keyframe(100, 20);
  // Index 10 and the pose-graph flag would make this frame eligible, so its refusal at the end of
  // the test can come from the parent link alone.
  auto parent = keyframe(50, 10);
  searching->pose->setParent(parent->pose, Sim3());
  struct Case {
    const char* name;
    std::unique_ptr<Frame> candidate;
    bool eligible;
  };
  // Each refused row breaks one rule and meets the others: indices 4 and 5 sit on both sides of
  // the limit, and index 12 rules out the index as the reason in the pose-graph row. The row for
  // the keyframe itself is a second object with id 100 and index 20, so comparing addresses would
  // not recognise it.
  Case cases[] = {
      {"list index 4", keyframe(1, 4), false},
      {"list index 5", keyframe(2, 5), true},
      {"list index 0", keyframe(3, 0), false},
      {"not in the pose graph", keyframe(4, 12, false), false},
      {"the keyframe itself", keyframe(100, 20), false},
      {"a later keyframe", keyframe(7, 30), true},
  };
  for (const Case& c : cases) EXPECT_EQ(isEligible(c.candidate.get(), searching.get()), c.eligible) << c.name;
  EXPECT_FALSE(isEligible(parent.get(), searching.get())) << "the parent";
}

TEST(ConstraintSearchRulesTest, CloseLimitDropsTheBestConnectedFirst) {
  auto a = keyframe(1, 5), b = keyframe(2, 6), c = keyframe(3, 7);
  // b knows a and c; a and c know only b.
  a->neighbourKeyframes = {b.get()};
  b->neighbourKeyframes = {a.get(), c.get()};
  c->neighbourKeyframes = {b.get()};
  std::vector<Frame*> close{a.get(), b.get(), c.get()};
  // Among the three candidates b has two links, a and c one each, so b goes first and the other
  // two keep their order.
  limitCloseCandidates(close, 2);
  EXPECT_EQ(close, (std::vector<Frame*>{a.get(), c.get()}));
  // With b gone, a and c are equally connected; a stands first in the list and is the one dropped.
  limitCloseCandidates(close, 1);
  EXPECT_EQ(close, (std::vector<Frame*>{c.get()})) << "a tie goes to the first found";
  // The list already meets the limit, so nothing more may be removed.
  limitCloseCandidates(close, 1);
  EXPECT_EQ(close.size(), 1u);
}

TEST(ConstraintSearchRulesTest, FarLimitKeepsTheAppearanceCandidate) {
  // The three values agree with half the argument and a floor of 5: 20 gives 10, while 9 would
  // give 4 and is raised to 5.
  EXPECT_EQ(farCandidateLimit(1), 5u) << "the default";
  EXPECT_EQ(farCandidateLimit(9), 5u);
  EXPECT_EQ(farCandidateLimit(20), 10u);
  std::vector<std::unique_ptr<Frame>> frames;
  // Raw pointers stay valid while the owning vector grows, because growing moves the unique_ptrs
  // and not the frames.
  std::vector<Frame*> far;
  for (int i = 0; i < 12; ++i) {
    frames.push_back(keyframe(i + 1, i + 5));
    far.push_back(frames.back().get());
  }
  std::srand(3);
  // Each round names another frame to keep. An arbitrary five of twelve would hold the named one
  // with a chance of 5/12, so passing all five rounds by luck has a chance of about 1 in 80.
  for (int round = 0; round < 5; ++round) {
    // Limiting shortens the vector in place, so every round starts from a fresh copy of all
    // twelve.
    std::vector<Frame*> kept = far;
    limitFarCandidates(kept, 5, far[round]);
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_NE(std::find(kept.begin(), kept.end(), far[round]), kept.end()) << "round " << round;
  }
}

TEST(ConstraintSearchRulesTest, RecentFailuresAreSkipped) {
  auto searching = keyframe(100, 20);
  auto candidate = keyframe(1, 8);
  auto other = keyframe(2, 9);
  const Sim3 tried = similarity(0.01, 0.02, 0, 0.3, 1.1);
  searching->trackFailures.emplace(candidate.get(), tried);
  // A failure recorded for another candidate, which must not influence the answers about the first
  // one.
  searching->trackFailures.emplace(other.get(), similarity(0.5, 0, 0, 2.0, 1.0));

  struct Case {
    const char* name;
    Sim3 estimate;
    bool skipped;
  };
  // Multiplying by exp(d) on the right makes d the exact difference between the failed and the new
  // estimate. The first component is a shift along x, where the limit must lie between 0.05 and
  // 0.15; the last is the logarithm of the scale, so 0.3 means a factor of about 1.35.
  const Case cases[] = {{"the same estimate", tried, true},
                        {"0.05 away", tried * Sim3::exp((Eigen::Matrix<double, 7, 1>() << 0.05, 0, 0, 0, 0, 0, 0).finished()), true},
                        {"0.15 away", tried * Sim3::exp((Eigen::Matrix<double, 7, 1>() << 0.15, 0, 0, 0, 0, 0, 0).finished()), false},
                        {"another scale", tried * Sim3::exp((Eigen::Matrix<double, 7, 1>() << 0, 0, 0, 0, 0, 0, 0.3).finished()), false}};
  for (const Case& c : cases)
    EXPECT_EQ(closeCandidateFailedBefore(searching.get(), candidate.get(), c.estimate), c.skipped) << c.name;

  // Far candidates start from the identity; only a failure from near it counts.
  EXPECT_FALSE(farCandidateFailedBefore(searching.get(), candidate.get())) << "failed from 0.3 m away";
  // This adds a second failure under the same key beside the first. The check has to look through
  // all failures of a candidate, since the earlier one alone did not count.
  searching->trackFailures.emplace(candidate.get(), Sim3());
  EXPECT_TRUE(farCandidateFailedBefore(searching.get(), candidate.get()));
  auto fresh = keyframe(3, 10);
  EXPECT_FALSE(farCandidateFailedBefore(searching.get(), fresh.get()));
  EXPECT_FALSE(closeCandidateFailedBefore(searching.get(), fresh.get(), Sim3()));
}

// A symmetric positive definite information matrix.
Matrix7f information(float base) {
  Matrix7f A = Matrix7f::Identity() * base;
  // Both off-diagonal pairs are small against the diagonal: the eigenvalues are base times 0.9 and
  // 1.1 for one pair, 0.8 and 1.2 for the other and 1 for the rest, so the matrix stays positive
  // definite.
  A(0, 1) = A(1, 0) = 0.1f * base;
  A(2, 6) = A(6, 2) = -0.2f * base;
  return A;
}

TEST(ConstraintSearchRulesTest, ForwardBackwardConsistency) {
  const Sim3 AtoB = similarity(0.1, -0.05, 0.02, 0.4, 1.2);
  const Matrix7f info = information(1e6f);  // of the order the tracker reports
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Matrix7f notFinite = info;
  notFinite(3, 3) = nan;
  Matrix7f singular = info;
  // Row and column are cleared together to keep the matrix symmetric; it then says nothing about
  // the seventh parameter and has no inverse.
  singular.row(6).setZero();
  singular.col(6).setZero();
  Matrix7f indefinite = info;
  // Parameter 4 has no off-diagonal entries, so this diagonal value is itself an eigenvalue, -5.
  indefinite(4, 4) = -5;

  struct Case {
    const char* name;
    Sim3 BtoA;
    Matrix7f infoBtoA;
    bool consistent;  // passes the tightest bound of the search (3000)
  };
  // The three broken matrices come with an exact inverse. The pose difference is then zero, so the
  // rejection has to come from checking the matrix and not from a large error.
  const Case cases[] = {
      {"exact inverse", AtoB.inverse(), info, true},
      {"slightly off", AtoB.inverse() * Sim3::exp(Eigen::Matrix<double, 7, 1>::Constant(1e-3)), info, true},
      {"far off", AtoB.inverse() * similarity(0.3, 0, 0, 0.5, 1.5), info, false},
      {"information not finite", AtoB.inverse(), notFinite, false},
      {"information singular", AtoB.inverse(), singular, false},
      {"information indefinite", AtoB.inverse(), indefinite, false},
  };
  for (const Case& c : cases) {
    const float consistency = forwardBackwardConsistency(AtoB, info, c.BtoA, c.infoBtoA);
    EXPECT_EQ(passes(consistency, 3000), c.consistent) << c.name << ": " << consistency;
    EXPECT_FALSE(std::isnan(consistency)) << c.name;
  }
  EXPECT_NEAR(forwardBackwardConsistency(AtoB, info, AtoB.inverse(), info), 0.0f, 1e-6f);
  // Comparisons with NaN are false, so the test inside passes must be one that has to hold, not
  // one that has to fail.
  EXPECT_FALSE(passes(nan, 1e30f)) << "a consistency that is not a number fails every bound";
  EXPECT_FALSE(passes(kFailedConsistency, 6000 * 100));
}

TEST(ConstraintSearchRulesTest, FallbackParentConstraint) {
  auto child = keyframe(20, 7);
  auto parent = keyframe(10, 6);
  const Sim3 childToWorld = similarity(0.1, 0.2, 0.0, 1.0, 1.0);
  const Sim3 parentToWorld = similarity(0.05, 0.1, 0.0, 0.5, 1.0);
  const std::unique_ptr<KFConstraintStruct> c =
      fallbackParentConstraint(child.get(), parent.get(), childToWorld, parentToWorld, loopclosureStrictness);
  EXPECT_EQ(c->firstKeyframe, child.get());
  EXPECT_EQ(c->secondKeyframe, parent.get());
  // The relative pose must equal childToWorld inverse times parentToWorld. Undoing it leaves the
  // identity, whose logarithm is zero in all seven components.
  EXPECT_TRUE((c->relativePose.inverse() * childToWorld.inverse() * parentToWorld).log().isZero(1e-12));
  EXPECT_TRUE(c->information.isApprox(c->information.transpose()));
  EXPECT_NEAR(c->information(0, 0), 0.8098 * 4e7, 1e-3);
  EXPECT_NEAR(c->information(6, 6), 0.0228 * 4e7, 1e-3);
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 7, 7>> eigen(c->information);
  EXPECT_GT(eigen.eigenvalues().minCoeff(), 0.0) << "a tie that constrains every parameter";
  ASSERT_NE(c->robustKernel, nullptr);
  // The delta is on the scale of the error and not of its square, hence the root of the bound.
  EXPECT_DOUBLE_EQ(c->robustKernel->delta(), std::sqrt(6000.0 * loopclosureStrictness));
  EXPECT_EQ(c->meanResidual, 10);
  EXPECT_EQ(c->usage, 0);
}

}  // namespace
}  // namespace velan

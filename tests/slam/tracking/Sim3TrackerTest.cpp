// Sim(3) alignment of rendered keyframe pairs that both carry the renderer's
// true depth, the second one at another map scale: recovered similarities,
// the information matrix, and the verdicts on pairs that cannot be aligned.
#include <cmath>
#include <memory>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include "slam/tracking/SE3TrackerTestSupport.h"
#include "slam/frames/Frame.h"
#include "slam/tracking/LGS.h"
#include "slam/tracking/Sim3Tracker.h"
#include "slam/tracking/TrackingReference.h"
#include "sophus/sim3.hpp"

namespace velan {
namespace {

using namespace se3_testing;
using Sim3 = Sophus::Sim3Group<double>;

// How the constraint search reads a failed alignment: diverged, or an
// information matrix without a translation-x or scale term.
bool failedAsConstraint(const Sim3Tracker& tracker) {
  return tracker.hasDiverged || tracker.sim3Information(0, 0) == 0 || tracker.sim3Information(6, 6) == 0;
}

// Levels of the constraint search's three calls.
Sim3 alignCoarseToFine(Sim3Tracker& tracker, TrackingReference& reference, Frame* frame, Sim3 estimate) {
  estimate = tracker.trackFrameSim3(&reference, frame, estimate, 4, 3);
  if (tracker.hasDiverged) return estimate;
  estimate = tracker.trackFrameSim3(&reference, frame, estimate, 2, 2);
  if (tracker.hasDiverged) return estimate;
  return tracker.trackFrameSim3(&reference, frame, estimate, 1, 1);
}

// The true frame-to-reference similarity of a second keyframe at
// frameToKeyframe whose map is scaled by depthScale.
Sim3 trueFrameToReference(const SE3& frameToKeyframe, double depthScale) {
  Sim3 referenceToFrame(frameToKeyframe.inverse());
  referenceToFrame.setScale(depthScale);
  return referenceToFrame.inverse();
}

struct SimilarityCase {
  const char* name;
  Eigen::Vector3d translation;      // metres, frame to keyframe
  Eigen::Vector3d rotationDegrees;  // rotation vector
  double depthScale;                // map scale of the second keyframe
  bool fromIdentity;                // start at the identity rotation and scale 1, else near the truth
};

const SimilarityCase kSimilarities[] = {
    {"scale 1.2", {0, 0, 0}, {0, 0, 0}, 1.2, true},
    {"10 degrees yaw, scale 1.2", {0, 0, 0}, {0, 10, 0}, 1.2, true},
    {"10 degrees yaw, scale 1.2, sideways", {0.15, 0, 0.05}, {0, 10, 0}, 1.2, false},
    {"10 degrees yaw, scale 0.8, sideways", {0.1, 0.02, -0.05}, {0, -10, 0}, 0.8, false},
};

struct Aligned {
  Sim3 estimate;
  Sim3 truth;
};

class Sim3TrackerSceneTest : public ::testing::Test {
 protected:
  const RenderedPair& pair = defaultScenePair320();
  std::unique_ptr<Frame> keyframe = pair.keyframe(1);
  TrackingReference reference;
  Sim3Tracker tracker{320, 240, pair.K()};

  void SetUp() override { reference.importFrame(keyframe.get()); }
  void TearDown() override { reference.invalidate(); }

  // Starts with the position known to 5 cm and either the identity rotation
  // and scale 1, or the rotation known to 3 degrees and the scale to 5 %, as
  // the pose graph knows them.
  Aligned align(const SimilarityCase& c) {
    const SE3 motion = motionOf(c.translation, c.rotationDegrees);
    const std::unique_ptr<Frame> second = pair.keyframeAt(motion, c.depthScale, 2);
    const Sim3 truth = trueFrameToReference(motion, c.depthScale);
    Sim3 start;
    if (!c.fromIdentity) {
      start = truth * Sim3(Sophus::SO3Group<double>::exp(Eigen::Vector3d(0.03, -0.04, 0.02)).matrix() * 1.05,
                           Eigen::Vector3d::Zero());
    }
    start.translation() = truth.translation() + Eigen::Vector3d(0.05, 0, 0);
    return Aligned{alignCoarseToFine(tracker, reference, second.get(), start), truth};
  }
};

TEST_F(Sim3TrackerSceneTest, RecoversRotationAndScaleFromAnIdentityStart) {
  for (const SimilarityCase& c : kSimilarities) {
    SCOPED_TRACE(c.name);
    const Aligned result = align(c);
    ASSERT_FALSE(tracker.hasDiverged);
    const Sim3 error = result.estimate * result.truth.inverse();
    // Guards of the measured accuracy (about 0.1 % in scale and 0.05 degrees).
    EXPECT_NEAR(result.estimate.scale() / result.truth.scale(), 1.0, 0.01);
    EXPECT_LT(degrees(Eigen::AngleAxisd(error.rotationMatrix()).angle()), 0.3);
    EXPECT_LT((result.estimate.translation() - result.truth.translation()).norm(), 0.03);
    EXPECT_TRUE(std::isfinite(tracker.finalResidual));
    EXPECT_TRUE(std::isfinite(tracker.finalDepthResidual));
  }
}

TEST_F(Sim3TrackerSceneTest, InformationMatrixIsFiniteSymmetricAndPositiveDefinite) {
  align(kSimilarities[2]);
  ASSERT_FALSE(tracker.hasDiverged);
  const Eigen::Matrix<double, 7, 7> information = tracker.sim3Information.cast<double>();
  ASSERT_TRUE(information.allFinite());
  EXPECT_LT((information - information.transpose()).norm(), 1e-6 * information.norm());
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 7, 7>> eigen(information);
  EXPECT_GT(eigen.eigenvalues().minCoeff(), 0.0) << eigen.eigenvalues().transpose();
  // The depth residuals alone constrain the scale.
  EXPECT_GT(information(6, 6), 0.0);
}

TEST_F(Sim3TrackerSceneTest, FlatAndDepthlessFramesFailAsConstraints) {
  struct FailingCase {
    const char* name;
    std::unique_ptr<Frame> second;
  };
  // A flat image has no depth, so nothing constrains the scale.
  std::unique_ptr<Frame> flat = flatFrame(3, 320, 240, pair.K(), 128);
  flat->setDepthFromGroundTruth(cv::Mat(240, 320, CV_32F, cv::Scalar(2.0f)).ptr<float>());
  // A frame that never had depth.
  std::unique_ptr<Frame> noDepth = pair.frameAt(SE3(), 4);
  FailingCase cases[] = {{"flat image", std::move(flat)}, {"frame without depth", std::move(noDepth)}};
  for (FailingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Sim3 result = alignCoarseToFine(tracker, reference, c.second.get(), Sim3());
    EXPECT_TRUE(failedAsConstraint(tracker));
    if (tracker.hasDiverged) {
      EXPECT_TRUE(result.log().isZero());
    }
  }
}

TEST_F(Sim3TrackerSceneTest, UnrelatedViewsFailOrLeaveALargeResidual) {
  align(kSimilarities[1]);
  ASSERT_FALSE(tracker.hasDiverged);
  const float matchedResidual = tracker.finalResidual;

  struct UnrelatedCase {
    const char* name;
    std::unique_ptr<Frame> second;
  };
  const RenderedPair blocks = blockPicturePair(320, 240);
  UnrelatedCase cases[] = {{"view turned away", pair.keyframeAt(motionOf({0, 0, 0}, {0, 180, 0}), 1.0, 2)},
                           {"another scene", blocks.keyframe(5)}};
  for (UnrelatedCase& c : cases) {
    SCOPED_TRACE(c.name);
    alignCoarseToFine(tracker, reference, c.second.get(), Sim3());
    EXPECT_TRUE(failedAsConstraint(tracker) || tracker.finalResidual > 3 * matchedResidual)
        << tracker.finalResidual << " against " << matchedResidual;
  }
}

TEST_F(Sim3TrackerSceneTest, FourWideWeightsAndNormalEquationsMatchTheExactForms) {
  const SimilarityCase& c = kSimilarities[2];
  const SE3 motion = motionOf(c.translation, c.rotationDegrees);
  const std::unique_ptr<Frame> second = pair.keyframeAt(motion, c.depthScale, 2);
  const Sophus::Sim3f referenceToFrame = trueFrameToReference(motion, c.depthScale).inverse().cast<float>();
  reference.makePointCloud(2);
  tracker.calcSim3Buffers(&reference, second.get(), referenceToFrame, 2);
  // Exact forms over whole groups of four only.
  tracker.warpedCount -= tracker.warpedCount % 4;
  ASSERT_GT(tracker.warpedCount, 100);

  const Sim3ResidualSummary exact = tracker.calcSim3WeightsAndResidual(referenceToFrame);
  LGS7 exactLs;
  tracker.calcSim3LGS(exactLs);
  const Sim3ResidualSummary wide = tracker.calcSim3WeightsAndResidualSSE(referenceToFrame);
  LGS7 wideLs;
  tracker.calcSim3LGSSSE(wideLs);

  // The approximate reciprocal is good to 1.5 * 2^-12 per use.
  EXPECT_EQ(wide.countPhotometric, exact.countPhotometric);
  EXPECT_EQ(wide.countDepth, exact.countDepth);
  EXPECT_NEAR(wide.meanPhotometric, exact.meanPhotometric, 5e-3 * exact.meanPhotometric);
  EXPECT_NEAR(wide.meanDepth, exact.meanDepth, 5e-3 * exact.meanDepth);
  EXPECT_LT((wideLs.A - exactLs.A).norm(), 5e-3 * exactLs.A.norm());
  EXPECT_LT((wideLs.b - exactLs.b).norm(), 5e-3 * exactLs.b.norm());
}

// Finite-difference check of the depth row: moving the motion by a small left
// increment changes each warped inverse depth by minus the row times it.
TEST_F(Sim3TrackerSceneTest, DepthRowIsTheDerivativeOfTheWarpedInverseDepth) {
  const Sophus::Sim3f referenceToFrame = Sophus::Sim3f::exp((Eigen::Matrix<float, 7, 1>() << 0.02f, -0.01f, 0.03f,
                                                             0.01f, 0.02f, -0.01f, 0.1f)
                                                                .finished());
  const Eigen::Vector3f p(0.3f, -0.2f, 2.5f);
  const Eigen::Vector3f W = referenceToFrame * p;
  const float q = 1 / W.z();
  const Eigen::Vector4f row(q * q, W.y() * q * q, -W.x() * q * q, q);
  static constexpr int kParameter[4] = {2, 3, 4, 6};
  for (int k = 0; k < 4; ++k) {
    Eigen::Matrix<double, 7, 1> delta = Eigen::Matrix<double, 7, 1>::Zero();
    delta[kParameter[k]] = 1e-5;
    const Eigen::Vector3d plus = (Sophus::Sim3d::exp(delta) * referenceToFrame.cast<double>()) * p.cast<double>();
    const Eigen::Vector3d minus = (Sophus::Sim3d::exp(-delta) * referenceToFrame.cast<double>()) * p.cast<double>();
    const double derivative = (1 / plus.z() - 1 / minus.z()) / 2e-5;
    EXPECT_NEAR(-derivative, row[k], 1e-3 * std::fabs(row[k]) + 1e-6) << "parameter " << kParameter[k];
  }
}

}  // namespace
}  // namespace velan

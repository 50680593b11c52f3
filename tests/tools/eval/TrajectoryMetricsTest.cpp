// The trajectory accuracy measures against trajectories with known answers:
// an estimate that is an exact similarity of the truth, perturbations whose
// error is known in closed form, and a known scale drift.
#include "tools/eval/TrajectoryFiles.h"
#include "tools/eval/TrajectoryMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Similarity {
  double scale;
  Eigen::Matrix3d rotation;
  Eigen::Vector3d translation;
};

Eigen::Matrix3d rotationAbout(double angle, const Eigen::Vector3d& axis) {
  return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// A camera moving along a curve in 3D and turning as it goes; `straight`
// keeps the centres on a line (the sweep whose centres leave one rotation free).
std::vector<Eigen::Isometry3d> truthPath(int frames, bool straight) {
  std::vector<Eigen::Isometry3d> path;
  for (int i = 0; i < frames; ++i) {
    const double u = i / 10.0;
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.translation() = straight ? Eigen::Vector3d(0.05 * i, 0.2, 1.0)
                                  : Eigen::Vector3d(std::cos(u), 0.1 * std::sin(3 * u), 0.6 * std::sin(u) + 0.02 * i);
    pose.linear() = rotationAbout(0.3 * std::sin(u), {0.2, 1, 0.1}) * rotationAbout(0.1 * u, {1, 0, 0});
    path.push_back(pose);
  }
  return path;
}

// The estimate whose world the similarity maps onto the truth's: centre
// S^-1(c) and a rotation that `rotation` turns into the true one.
std::vector<eval::PosePair> estimateThrough(const std::vector<Eigen::Isometry3d>& truth, const Similarity& S) {
  std::vector<eval::PosePair> pairs;
  for (const Eigen::Isometry3d& pose : truth) {
    eval::PosePair pair;
    pair.estimatedCentre = S.rotation.transpose() * (pose.translation() - S.translation) / S.scale;
    pair.estimatedRotation = Eigen::Quaterniond(S.rotation.transpose() * pose.linear());
    pair.truth = pose;
    pairs.push_back(pair);
  }
  return pairs;
}

TEST(TrajectoryMetrics, AnExactSimilarityOfTheTruthIsRecovered) {
  struct Case {
    const char* name;
    bool straight;
    Similarity similarity;
  };
  const Case cases[] = {
      {"identity", false, {1.0, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()}},
      {"half scale, quarter turn", false, {0.5, rotationAbout(kPi / 2, {0, 1, 0}), {1, -2, 3}}},
      {"scale 10, turn of 170 degrees", false, {10.0, rotationAbout(170 * kPi / 180, {1, 2, -1}), {-5, 0.5, 2}}},
      {"scale 0.01, far away", false, {0.01, rotationAbout(0.7, {0, 0, 1}), {100, 200, -300}}},
      {"straight sweep", true, {3.0, rotationAbout(1.1, {1, 1, 0}), {0.3, 0.2, 0.1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Eigen::Isometry3d> truth = truthPath(60, c.straight);
    const std::vector<eval::PosePair> pairs = estimateThrough(truth, c.similarity);
    const eval::TrajectoryError error = eval::trajectoryError(pairs);
    EXPECT_EQ(error.poses, pairs.size());
    EXPECT_NEAR(error.scale, c.similarity.scale, 1e-9 * c.similarity.scale);
    EXPECT_LT(error.ateRmse, 1e-9);
    EXPECT_LT(error.rotationRmsDegrees, 1e-5);
    EXPECT_NEAR(eval::halfScaleRatio(pairs), 1.0, 1e-9);
    // The orientations' own alignment finds the rotation also where the
    // collinear centres leave it free.
    EXPECT_LT((eval::orientationAlignment(pairs) - c.similarity.rotation).norm(), 1e-9);
    if (!c.straight) {
      const Eigen::Matrix4d fit = eval::alignCentres(pairs, 0, pairs.size());
      EXPECT_LT((fit.topLeftCorner<3, 3>() - c.similarity.scale * c.similarity.rotation).norm(),
                1e-9 * c.similarity.scale);
      EXPECT_LT((fit.topRightCorner<3, 1>() - c.similarity.translation).norm(), 1e-7);
    }
    double path = 0;
    for (std::size_t i = 1; i < truth.size(); ++i) path += (truth[i].translation() - truth[i - 1].translation()).norm();
    EXPECT_NEAR(error.pathLength, path, 1e-12);
  }
}

TEST(TrajectoryMetrics, AKnownPerturbationGivesItsKnownError) {
  // True centres are moved by offsets that no similarity can take up: the
  // residual of their least-squares affine fit to the centres sums to zero and
  // is orthogonal to every coordinate. The best similarity stays the one used,
  // so the ATE is the offsets' RMS. The estimated rotations are turned by
  // +-theta about one world axis, in equal numbers: the best rotation stays
  // the same, and every rotation is theta off.
  const std::vector<Eigen::Isometry3d> truth = truthPath(50, false);
  const Similarity S{2.0, rotationAbout(0.4, {1, 0, 1}), {0.5, 1, -1}};
  std::vector<eval::PosePair> pairs = estimateThrough(truth, S);

  const long n = static_cast<long>(pairs.size());
  Eigen::MatrixXd design(n, 4);
  Eigen::MatrixXd offsets(n, 3);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (long i = 0; i < n; ++i) {
    design.row(i) << truth[static_cast<std::size_t>(i)].translation().transpose(), 1.0;
    for (int k = 0; k < 3; ++k) offsets(i, k) = noise(random);
  }
  const Eigen::MatrixXd affine = design.colPivHouseholderQr().solve(offsets);
  const Eigen::MatrixXd residual = offsets - design * affine;

  const double theta = 2.0 * kPi / 180;
  for (long i = 0; i < n; ++i) {
    eval::PosePair& pair = pairs[static_cast<std::size_t>(i)];
    pair.truth.translation() += residual.row(i).transpose();
    const double sign = i % 2 ? 1 : -1;
    pair.estimatedRotation = Eigen::Quaterniond(rotationAbout(sign * theta, {0, 0, 1}) * pair.estimatedRotation);
  }
  const double expectedAte = std::sqrt(residual.squaredNorm() / n);
  ASSERT_GT(expectedAte, 0.005);

  const eval::TrajectoryError error = eval::trajectoryError(pairs);
  EXPECT_NEAR(error.ateRmse, expectedAte, 1e-12);
  EXPECT_NEAR(error.scale, S.scale, 1e-9);
  EXPECT_NEAR(error.rotationRmsDegrees, 2.0, 1e-9);
}

TEST(TrajectoryMetrics, HalfScaleRatioMeasuresAScaleDrift) {
  const std::vector<Eigen::Isometry3d> truth = truthPath(40, false);
  const Eigen::Matrix3d R = rotationAbout(0.3, {0, 1, 0});
  std::vector<eval::PosePair> pairs = estimateThrough(truth, {0.5, R, {1, 0, 0}});
  const std::vector<eval::PosePair> later = estimateThrough(truth, {0.25, R, {0, 1, 0}});
  std::copy(later.begin() + 20, later.end(), pairs.begin() + 20);
  EXPECT_NEAR(eval::halfScaleRatio(pairs), 2.0, 1e-9);
}

TEST(TrajectoryMetrics, TooFewOrMotionlessPosesGiveNoFit) {
  const std::vector<Eigen::Isometry3d> truth = truthPath(5, false);
  const std::vector<eval::PosePair> pairs = estimateThrough(truth, {1.0, Eigen::Matrix3d::Identity(), {0, 0, 0}});
  EXPECT_TRUE(std::isnan(eval::halfScaleRatio(pairs))) << "halves of 2 and 3 poses";
  const std::vector<eval::PosePair> two(pairs.begin(), pairs.begin() + 2);
  EXPECT_EQ(eval::trajectoryError(two).ateRmse, 0.0);
  EXPECT_EQ(eval::trajectoryError(two).poses, 2u);

  std::vector<eval::PosePair> still = pairs;
  for (eval::PosePair& p : still) p.estimatedCentre = Eigen::Vector3d(1, 2, 3);
  EXPECT_FALSE(eval::hasSpread(still, 0, still.size()));
  EXPECT_TRUE(eval::hasSpread(pairs, 0, pairs.size()));
}

scene::StampedPoses stamped(const std::vector<double>& timestamps) {
  scene::StampedPoses poses;
  for (double t : timestamps) {
    scene::StampedPose p;
    p.timestamp = t;
    p.pose.translation() = Eigen::Vector3d(t, 0, 0);
    poses.push_back(p);
  }
  return poses;
}

TEST(TrajectoryAssociation, PairsByTimestampNotByLine) {
  const scene::StampedPoses truth = stamped({0.0, 0.1, 0.2, 0.3, 0.4, 0.5});
  // Frames 1 and 3 lost; a pose slightly off its frame's time; one far outside.
  const scene::StampedPoses estimate = stamped({0.0, 0.2, 0.4001, 0.5, 7.0});
  const eval::Association a = eval::associate(estimate, truth, 1);
  EXPECT_EQ(a.trackedFrames, 4u);
  EXPECT_EQ(a.unmatched, 1u);
  ASSERT_EQ(a.frames, (std::vector<std::size_t>{2, 4, 5})) << "frame 0 is before the first evaluated one";
  for (std::size_t i = 0; i < a.pairs.size(); ++i) {
    EXPECT_NEAR(a.pairs[i].estimatedCentre.x(), a.pairs[i].truth.translation().x(), 2e-4) << "pair " << i;
  }
  EXPECT_THROW(eval::associate(stamped({0.2, 0.201}), truth, 0), eval::EvalError) << "two poses on one frame";
}

}  // namespace

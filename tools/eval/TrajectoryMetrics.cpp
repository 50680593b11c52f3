#include "tools/eval/TrajectoryMetrics.h"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>

namespace eval {

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

Eigen::Vector3d apply(const Eigen::Matrix4d& similarity, const Eigen::Vector3d& point) {
  return similarity.topLeftCorner<3, 3>() * point + similarity.topRightCorner<3, 1>();
}

}  // namespace

Eigen::Matrix4d alignCentres(const std::vector<PosePair>& pairs, std::size_t first, std::size_t last) {
  const long n = static_cast<long>(last - first);
  Eigen::Matrix3Xd estimated(3, n), truth(3, n);
  for (long i = 0; i < n; ++i) {
    estimated.col(i) = pairs[first + static_cast<std::size_t>(i)].estimatedCentre;
    truth.col(i) = pairs[first + static_cast<std::size_t>(i)].truth.translation();
  }
  return Eigen::umeyama(estimated, truth, true);
}

bool hasSpread(const std::vector<PosePair>& pairs, std::size_t first, std::size_t last) {
  if (last <= first + 1) return false;
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  double largest = 0;
  for (std::size_t i = first; i < last; ++i) {
    mean += pairs[i].estimatedCentre;
    largest = std::max(largest, pairs[i].estimatedCentre.cwiseAbs().maxCoeff());
  }
  mean /= static_cast<double>(last - first);
  double spread = 0;
  for (std::size_t i = first; i < last; ++i) spread = std::max(spread, (pairs[i].estimatedCentre - mean).norm());
  // Relative to the coordinates' size: below that, the spread is rounding noise.
  return spread > 1e-9 * largest;
}

Eigen::Matrix3d orientationAlignment(const std::vector<PosePair>& pairs) {
  Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
  for (const PosePair& p : pairs) sum += p.truth.linear() * p.estimatedRotation.toRotationMatrix().transpose();
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(sum, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d fix = Eigen::Matrix3d::Identity();
  fix(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1 : 1;
  return svd.matrixU() * fix * svd.matrixV().transpose();
}

double scaleOf(const Eigen::Matrix4d& similarity) { return std::cbrt(similarity.topLeftCorner<3, 3>().determinant()); }

std::vector<Eigen::Vector3d> alignedCentres(const std::vector<PosePair>& pairs, const Eigen::Matrix4d& similarity) {
  std::vector<Eigen::Vector3d> centres;
  centres.reserve(pairs.size());
  for (const PosePair& p : pairs) centres.push_back(apply(similarity, p.estimatedCentre));
  return centres;
}

TrajectoryError trajectoryError(const std::vector<PosePair>& pairs) {
  TrajectoryError error;
  error.poses = pairs.size();
  if (pairs.size() < 3) return error;
  const Eigen::Matrix4d S = alignCentres(pairs, 0, pairs.size());
  error.scale = scaleOf(S);
  const Eigen::Matrix3d R = orientationAlignment(pairs);
  double squared = 0, angles = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    squared += (apply(S, pairs[i].estimatedCentre) - pairs[i].truth.translation()).squaredNorm();
    const Eigen::Matrix3d difference =
        R * pairs[i].estimatedRotation.toRotationMatrix() * pairs[i].truth.linear().transpose();
    const double angle = Eigen::AngleAxisd(difference).angle();
    angles += angle * angle;
    if (i > 0) error.pathLength += (pairs[i].truth.translation() - pairs[i - 1].truth.translation()).norm();
  }
  error.ateRmse = std::sqrt(squared / pairs.size());
  error.rotationRmsDegrees = std::sqrt(angles / pairs.size()) * kDegreesPerRadian;
  return error;
}

double halfScaleRatio(const std::vector<PosePair>& pairs) {
  const std::size_t half = pairs.size() / 2;
  if (half < 3 || !hasSpread(pairs, 0, half) || !hasSpread(pairs, half, pairs.size()))
    return std::numeric_limits<double>::quiet_NaN();
  return scaleOf(alignCentres(pairs, 0, half)) / scaleOf(alignCentres(pairs, half, pairs.size()));
}

}  // namespace eval

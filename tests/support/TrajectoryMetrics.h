// Accuracy of an estimated camera trajectory against the truth.
//
// Positions: after the similarity (rotation, translation, scale) that best
// maps the estimated camera centres onto the true ones (Umeyama's
// least-squares fit). Orientations: after the one rotation that best maps
// the estimated camera rotations onto the true ones (the chordal mean of
// true * estimated^-1). The orientations get their own alignment because the
// centres of a sweep lie near a line, about which the centres' fit leaves
// the rotation undetermined.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/SVD>

namespace kestor_test {

struct PosePair {
  Eigen::Vector3d estimatedCentre;
  Eigen::Quaterniond estimatedRotation;  // unit
  Eigen::Isometry3d truth;               // camera-to-world
};

struct TrajectoryError {
  double ateRmse = 0;            // metres, after the alignment
  double pathLength = 0;         // metres along the true centres
  double rotationRmsDegrees = 0; // angle between aligned and true rotations
  double scale = 0;              // true units per estimated unit
  std::size_t poses = 0;
};

// Similarity that maps the estimated centres of pairs[first, last) onto the true ones.
inline Eigen::Matrix4d alignCentres(const std::vector<PosePair>& pairs, std::size_t first, std::size_t last) {
  const long n = static_cast<long>(last - first);
  Eigen::Matrix3Xd estimated(3, n), truth(3, n);
  for (long i = 0; i < n; ++i) {
    estimated.col(i) = pairs[first + static_cast<std::size_t>(i)].estimatedCentre;
    truth.col(i) = pairs[first + static_cast<std::size_t>(i)].truth.translation();
  }
  return Eigen::umeyama(estimated, truth, true);
}

// Rotation R minimising the sum of |R * estimated - true|^2 over the pairs.
inline Eigen::Matrix3d orientationAlignment(const std::vector<PosePair>& pairs) {
  Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
  for (const PosePair& p : pairs) sum += p.truth.linear() * p.estimatedRotation.toRotationMatrix().transpose();
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(sum, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d fix = Eigen::Matrix3d::Identity();
  fix(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1 : 1;
  return svd.matrixU() * fix * svd.matrixV().transpose();
}

inline double scaleOf(const Eigen::Matrix4d& similarity) {
  return std::cbrt(similarity.topLeftCorner<3, 3>().determinant());
}

inline TrajectoryError trajectoryError(const std::vector<PosePair>& pairs) {
  TrajectoryError error;
  error.poses = pairs.size();
  if (pairs.size() < 3) return error;
  const Eigen::Matrix4d S = alignCentres(pairs, 0, pairs.size());
  error.scale = scaleOf(S);
  const Eigen::Matrix3d R = orientationAlignment(pairs);
  double squared = 0, angles = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Eigen::Vector3d aligned = S.topLeftCorner<3, 3>() * pairs[i].estimatedCentre + S.topRightCorner<3, 1>();
    squared += (aligned - pairs[i].truth.translation()).squaredNorm();
    const Eigen::Matrix3d difference = R * pairs[i].estimatedRotation.toRotationMatrix() * pairs[i].truth.linear().transpose();
    const double angle = Eigen::AngleAxisd(difference).angle();
    angles += angle * angle;
    if (i > 0) error.pathLength += (pairs[i].truth.translation() - pairs[i - 1].truth.translation()).norm();
  }
  error.ateRmse = std::sqrt(squared / pairs.size());
  error.rotationRmsDegrees = std::sqrt(angles / pairs.size()) * 180.0 / M_PI;
  return error;
}

// Ratio of the scales fitted on the first and the second half (1 = no drift).
inline double halfScaleRatio(const std::vector<PosePair>& pairs) {
  const std::size_t half = pairs.size() / 2;
  return scaleOf(alignCentres(pairs, 0, half)) / scaleOf(alignCentres(pairs, half, pairs.size()));
}

}  // namespace kestor_test

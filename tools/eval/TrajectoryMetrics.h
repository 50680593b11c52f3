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

#include <cstddef>
#include <vector>

#include <Eigen/Geometry>

namespace eval {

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

// Similarity (4x4, s * R | t) that maps the estimated centres of
// pairs[first, last) onto the true ones. The fit needs centres that are not
// all at one place: hasSpread() tells.
Eigen::Matrix4d alignCentres(const std::vector<PosePair>& pairs, std::size_t first, std::size_t last);

// True when the estimated centres of pairs[first, last) are not all (nearly)
// at one point, so that a scale can be fitted.
bool hasSpread(const std::vector<PosePair>& pairs, std::size_t first, std::size_t last);

// Rotation R minimising the sum of |R * estimated - true|^2 over the pairs.
Eigen::Matrix3d orientationAlignment(const std::vector<PosePair>& pairs);

// The scale s of a similarity s * R | t.
double scaleOf(const Eigen::Matrix4d& similarity);

// The estimated centres mapped by the similarity, in the truth's world.
std::vector<Eigen::Vector3d> alignedCentres(const std::vector<PosePair>& pairs, const Eigen::Matrix4d& similarity);

// All zero but `poses` for fewer than 3 pairs.
TrajectoryError trajectoryError(const std::vector<PosePair>& pairs);

// Ratio of the scales fitted on the first and the second half (1 = no drift).
// NaN when a half has fewer than 3 pairs or its estimated centres do not move.
double halfScaleRatio(const std::vector<PosePair>& pairs);

}  // namespace eval

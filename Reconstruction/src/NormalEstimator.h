// Normals of a cloud's working points by principal component analysis.
//
// The normal of a point is the unit eigenvector of the smallest eigenvalue of
// the covariance of its k nearest working points (found through the working
// R-tree) plus the point itself once more. The symmetric 3x3 eigenproblem is
// solved in closed form. The sign is left to the orientation step.
#pragma once

#include <vector>

#include <Eigen/Core>

#include "Reconstruction/src/SpatialIndex.h"

class CloudObj;

namespace normalEstimator {

using Neighbours = std::vector<sr::IndexValue>;

// normals := one normal per working point; (NaN, NaN, NaN) where a point has
// fewer than three neighbours. Prints "Normal estimation progress: <p>%" for
// every 10000th point and the last one. Runs on the given number of threads
// (0 or less: one per hardware thread); the normals do not depend on it.
void normalEstimation(CloudObj& cloud, int k, int threads = 0);

// Mean, covariance and the plane normal of the neighbours; false (NaN
// normal and curvature) for fewer than three neighbours.
bool computePointNormal(const Neighbours& neighbours, float& nx, float& ny, float& nz, float& curvature,
                        Eigen::Matrix3f& covariance, Eigen::Vector4f& mean);

// Covariance and mean (x, y, z, 1) of the points, accumulated in double;
// returns the number of points.
unsigned computeMeanAndCovarianceMatrix(const Neighbours& points, Eigen::Matrix3f& covariance,
                                        Eigen::Vector4f& mean);

// Normal := eigenvector of the smallest eigenvalue; curvature := |lambda / trace|
// (0 for a zero trace).
void solvePlaneParameters(const Eigen::Matrix3f& covariance, float& nx, float& ny, float& nz, float& curvature);

// Smallest eigenvalue of a symmetric matrix and its unit eigenvector.
void eigen33(const Eigen::Matrix3f& matrix, float& eigenvalue, Eigen::Vector3f& eigenvector);

// The three eigenvalues of a symmetric matrix, ascending.
void computeRoots(const Eigen::Matrix3f& matrix, Eigen::Vector3f& roots);

// Roots of lambda^2 - b lambda + c, with the root 0 first.
void computeRoots2(const float& b, const float& c, Eigen::Vector3f& roots);

}  // namespace normalEstimator

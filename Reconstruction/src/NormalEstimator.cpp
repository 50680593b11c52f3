/*
 * Fits a plane to the neighbourhood of each working point and stores its normal in the cloud.
 * normalEstimation spreads the points over threads; pointNormal gathers the neighbours from the
 * R-tree, and computePointNormal takes them through covariance, smallest eigenvalue and
 * eigenvector. The cloud's tree and points have to be filled beforehand and stay unchanged during
 * the run, because the threads read them without a lock.
 */
#include "Reconstruction/src/NormalEstimator.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "Reconstruction/src/CloudObj.h"
#include "Reconstruction/src/Poisson/Parallel.h"
#include "kestor/Console.h"

namespace bgi = boost::geometry::index;

namespace normalEstimator {

namespace {

constexpr int kProgressEvery = 10000;
// Points one thread takes at a time.
constexpr std::size_t kPointsPerChunk = 256;

// The normal of working point i, or false when it has too few neighbours.
bool pointNormal(const CloudObj& cloud, std::size_t i, int k, Neighbours& neighbours, sr::Point3D_<float>& normal) {
  const sr::Point3D_<float>& p = cloud.points[i];
  const sr::IndexPoint query(p.x, p.y, p.z);
  neighbours.clear();
  // A k of 0 or less skips the query, since the cast would make a negative k huge. The point alone
  // then fails the check for three neighbours.
  if (k > 0) cloud.tree.query(bgi::nearest(query, static_cast<unsigned>(k)), std::back_inserter(neighbours));
  // The point comes on top of the query's results: k = 2 with two hits gives three entries, just
  // enough for a normal.
  neighbours.emplace_back(query, static_cast<std::uint32_t>(i));
  float nx, ny, nz, curvature;
  Eigen::Matrix3f covariance;
  Eigen::Vector4f mean;
  if (!computePointNormal(neighbours, nx, ny, nz, curvature, covariance, mean)) return false;
  normal = sr::Point3D_<float>(nx, ny, nz, 0.0f);
  return true;
}

}  // namespace

void normalEstimation(CloudObj& cloud, int k, int threads) {
  const std::size_t n = cloud.tree.size();
  cloud.normals.assign(n, sr::Point3D_<float>(0, 0, 0, 0));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The tree sets the number of normals, but only indices that also exist in points are computed;
  // entries past them keep the zero normal.
  const std::size_t count = std::min(n, cloud.points.size());
  // Every point's normal depends on nothing but the cloud, so the points go
  // to the threads in chunks as they come free. The progress lines are
  // printed between batches, in the order of the points.
  const int workers = poisson::threadCount(threads);
  const std::size_t batch = std::size_t(kProgressEvery) * std::size_t(workers);
  // One byte per point, because threads set neighbouring entries at the same time and the packed
  // bits of a vector of bool would share memory.
  std::vector<unsigned char> found(count, 0);
  for (std::size_t first = 0; first < count; first += batch) {
    const std::size_t last = std::min(count, first + batch);
    auto estimate = [&](int64_t, int64_t begin, int64_t end) {
      Neighbours neighbours;
      // begin and end count from the start of the batch, so first is added to get the index of the
      // point.
      for (std::size_t i = first + std::size_t(begin); i < first + std::size_t(end); ++i) {
        found[i] = pointNormal(cloud, i, k, neighbours, cloud.normals[i]) ? 1 : 0;
        if (!found[i]) cloud.normals[i] = sr::Point3D_<float>(nan, nan, nan, 0.0f);
      }
    };
    poisson::forEachChunk(workers, int64_t(last - first), int64_t(kPointsPerChunk), estimate);
    for (std::size_t i = first; i < last; ++i) {
      // A reporting point without a normal prints no line. Point 10000 of 40000 prints 25.
      if (!found[i] || !(i % kProgressEvery == 0 || i + 1 == count)) continue;
      const float percent = 100.0f * static_cast<float>(i) / static_cast<float>(n);
      zarn::printLine("Normal estimation progress: ", percent, "%");
    }
  }
}

bool computePointNormal(const Neighbours& neighbours, float& nx, float& ny, float& nz, float& curvature,
                        Eigen::Matrix3f& covariance, Eigen::Vector4f& mean) {
  // Called before the count is checked, so covariance and mean are overwritten even when the
  // result is false.
  const unsigned count = computeMeanAndCovarianceMatrix(neighbours, covariance, mean);
  if (neighbours.size() >= 3 && count != 0) {
    solvePlaneParameters(covariance, nx, ny, nz, curvature);
    return true;
  }
  nx = ny = nz = curvature = std::numeric_limits<float>::quiet_NaN();
  return false;
}

unsigned computeMeanAndCovarianceMatrix(const Neighbours& points, Eigen::Matrix3f& covariance,
                                        Eigen::Vector4f& mean) {
  // One pass collects the sums; each covariance entry is the mean of the products less the product
  // of the means, with divisor n and not n - 1. The x values 1, 2, 3 give 14 / 3 - 2 * 2 = 0.667.
  double sx = 0, sy = 0, sz = 0, sxx = 0, sxy = 0, sxz = 0, syy = 0, syz = 0, szz = 0;
  for (const sr::IndexValue& value : points) {
    const float x = value.first.get<0>(), y = value.first.get<1>(), z = value.first.get<2>();
    sx += x;
    sy += y;
    sz += z;
    sxx += x * x;
    sxy += x * y;
    sxz += x * z;
    syy += y * y;
    syz += y * z;
    szz += z * z;
  }
  const double n = static_cast<double>(points.size());
  const double mx = sx / n, my = sy / n, mz = sz / n;
  mean << static_cast<float>(mx), static_cast<float>(my), static_cast<float>(mz), 1.0f;
  covariance(0, 0) = static_cast<float>(sxx / n - mx * mx);
  covariance(0, 1) = covariance(1, 0) = static_cast<float>(sxy / n - mx * my);
  covariance(0, 2) = covariance(2, 0) = static_cast<float>(sxz / n - mx * mz);
  covariance(1, 1) = static_cast<float>(syy / n - my * my);
  covariance(1, 2) = covariance(2, 1) = static_cast<float>(syz / n - my * mz);
  covariance(2, 2) = static_cast<float>(szz / n - mz * mz);
  return static_cast<unsigned>(points.size());
}

void solvePlaneParameters(const Eigen::Matrix3f& covariance, float& nx, float& ny, float& nz, float& curvature) {
  float eigenvalue;
  Eigen::Vector3f eigenvector;
  eigen33(covariance, eigenvalue, eigenvector);
  nx = eigenvector[0];
  ny = eigenvector[1];
  nz = eigenvector[2];
  const float trace = covariance(0, 0) + covariance(1, 1) + covariance(2, 2);
  curvature = trace != 0.0f ? std::fabs(eigenvalue / trace) : 0.0f;
}

void eigen33(const Eigen::Matrix3f& matrix, float& eigenvalue, Eigen::Vector3f& eigenvector) {
  // Dividing by the largest entry brings the matrix into the range -1 to 1, so the fixed threshold
  // in computeRoots acts alike on small and large neighbourhoods. A matrix that is practically
  // zero keeps scale 1, which avoids a division by zero.
  float scale = matrix.cwiseAbs().maxCoeff();
  if (scale <= std::numeric_limits<float>::min()) scale = 1.0f;
  Eigen::Matrix3f scaled = matrix / scale;
  Eigen::Vector3f roots;
  computeRoots(scaled, roots);
  eigenvalue = roots[0] * scale;
  // The matrix is still in scaled units, so roots[0] is subtracted and not eigenvalue.
  scaled.diagonal().array() -= roots[0];

  // The eigenvector is orthogonal to every row of (B - lambda I); the longest
  // cross product of two rows is the best-conditioned estimate.
  const Eigen::Vector3f r0 = scaled.row(0).transpose(), r1 = scaled.row(1).transpose(),
                        r2 = scaled.row(2).transpose();
  const Eigen::Vector3f c1 = r0.cross(r1);
  const Eigen::Vector3f c2 = r0.cross(r2);
  const Eigen::Vector3f c3 = r1.cross(r2);
  const float l1 = c1.squaredNorm(), l2 = c2.squaredNorm(), l3 = c3.squaredNorm();
  // For the scaled matrix diag(0, 1, 1) the first row is zero, so c1 and c2 vanish and c3 = (1, 0,
  // 0) is taken.
  if (l1 >= l2 && l1 >= l3)
    eigenvector = c1 / std::sqrt(l1);
  else if (l2 >= l1 && l2 >= l3)
    eigenvector = c2 / std::sqrt(l2);
  else
    eigenvector = c3 / std::sqrt(l3);
}

void computeRoots(const Eigen::Matrix3f& m, Eigen::Vector3f& roots) {
  const float b00 = m(0, 0), b01 = m(0, 1), b02 = m(0, 2), b11 = m(1, 1), b12 = m(1, 2), b22 = m(2, 2);
  // Coefficients of the characteristic polynomial x^3 - c2 x^2 + c1 x - c0: determinant, sum of
  // the principal 2x2 minors, and trace.
  const float c0 = b00 * b11 * b22 + 2.0f * b01 * b02 * b12 - b00 * b12 * b12 - b11 * b02 * b02 - b22 * b01 * b01;
  const float c1 = b00 * b11 - b01 * b01 + b00 * b22 - b02 * b02 + b11 * b22 - b12 * b12;
  const float c2 = b00 + b11 + b22;

  // A determinant near zero means that one eigenvalue is practically 0, as for points in a plane;
  // the other two then follow from a quadratic.
  if (std::fabs(static_cast<double>(c0)) < static_cast<double>(std::numeric_limits<float>::epsilon())) {
    computeRoots2(c2, c1, roots);
    return;
  }
  constexpr float kInv3 = 0.33333334f;
  constexpr float kSqrt3 = 1.7320508f;
  const float c2Over3 = c2 * kInv3;
  float alphaOver3 = (c1 - c2 * c2Over3) * kInv3;
  // A symmetric matrix has only real eigenvalues, so this value and q below cannot be positive in
  // exact arithmetic. Clamping removes rounding errors that would make the square roots NaN.
  if (alphaOver3 > 0.0f) alphaOver3 = 0.0f;
  const float halfB = 0.5f * (c0 + c2Over3 * (2.0f * c2Over3 * c2Over3 - c1));
  float q = halfB * halfB + alphaOver3 * alphaOver3 * alphaOver3;
  if (q > 0.0f) q = 0.0f;
  const float rho = std::sqrt(-alphaOver3);
  const float theta = std::atan2(std::sqrt(-q), halfB) * kInv3;
  const float cosTheta = std::cos(theta);
  const float sinTheta = std::sin(theta);
  // Trigonometric solution of the cubic, not yet sorted. Eigenvalues 1, 2, 3 have c0 = 6, c1 = 11,
  // c2 = 6, hence theta = pi / 6 and roots 3, 1, 2, which the swaps below put in ascending order.
  roots[0] = c2Over3 + 2.0f * rho * cosTheta;
  roots[1] = c2Over3 - rho * (cosTheta + kSqrt3 * sinTheta);
  roots[2] = c2Over3 - rho * (cosTheta - kSqrt3 * sinTheta);

  if (roots[1] <= roots[0]) std::swap(roots[0], roots[1]);
  if (roots[2] <= roots[1]) {
    std::swap(roots[1], roots[2]);
    if (roots[1] <= roots[0]) std::swap(roots[0], roots[1]);
  }
  // A covariance has no negative eigenvalues, so a smallest root at or below 0 comes from rounding
  // and is replaced by exactly 0.
  if (roots[0] <= 0.0f) computeRoots2(c2, c1, roots);
}

void computeRoots2(const float& b, const float& c, Eigen::Vector3f& roots) {
  roots[0] = 0.0f;
  // b = 5 and c = 4 give d = 9 and the roots 0, 1, 4. A d below 0 is clamped, which makes the last
  // two roots equal.
  float d = static_cast<float>(static_cast<double>(b * b) - 4.0 * static_cast<double>(c));
  if (d < 0.0f) d = 0.0f;
  const float sd = std::sqrt(d);
  roots[2] = 0.5f * (b + sd);
  roots[1] = 0.5f * (b - sd);
}

}  // namespace normalEstimator

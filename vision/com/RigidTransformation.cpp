/*
 * Aligns two point lists in which entry i of one corresponds to entry i of the other. One function
 * finds rotation and translation from an SVD of centred pairs, the other a scale from distances to
 * the per-axis medians; neither uses the other's result. Both check the list lengths before
 * computing.
 */
#include "vision/com/RigidTransformation.h"

#include <algorithm>

#include "vision/com/Medians.h"
#include "kestor/Console.h"

namespace ormo {
namespace com {

namespace {

cv::Matx<double, 3, 1> meanOf(const std::vector<cv::Point3_<double>>& pts) {
  cv::Matx<double, 3, 1> sum(0.0, 0.0, 0.0);
  for (const cv::Point3_<double>& p : pts) sum += cv::Matx<double, 3, 1>(p.x, p.y, p.z);
  return sum * (1.0 / static_cast<double>(pts.size()));
}

// At most this many pairs take part in the rotation estimate.
constexpr std::size_t kRigidPairs = 7;

}  // namespace

void getRigidTransformation(const std::vector<cv::Point3_<double>>& A, const std::vector<cv::Point3_<double>>& B,
                            cv::Mat& R, cv::Mat& t, const float&) {
  if (A.size() != B.size() || A.empty()) return;
  // The means run over all pairs, although only the first few enter H: with 20 pairs, 20 shape the
  // centres and 7 the rotation, so the order of the pairs affects the result.
  const cv::Matx<double, 3, 1> cA = meanOf(A), cB = meanOf(B);
  const std::size_t n = std::min(A.size(), kRigidPairs);
  cv::Matx<double, 3, 3> H = cv::Matx<double, 3, 3>::zeros();
  for (std::size_t i = 0; i < n; ++i) {
    const cv::Matx<double, 3, 1> a = cv::Matx<double, 3, 1>(A[i].x, A[i].y, A[i].z) - cA;
    const cv::Matx<double, 3, 1> b = cv::Matx<double, 3, 1>(B[i].x, B[i].y, B[i].z) - cB;
    H += a * b.t();
  }
  cv::Mat w, u, vt;
  cv::SVD::compute(cv::Mat(H), w, u, vt);
  cv::Mat rot = vt.t() * u.t();
  if (cv::determinant(rot) < 0) {
    zarn::printLine("outR reflection problem: ", rot);
    rot.col(2) *= -1.0;
    zarn::printLine("outR done correction: ", rot);
  }
  R = rot;
  // Must follow the reflection step, because t has to carry the mean of A onto the mean of B under
  // the rotation that is returned.
  t = -rot * cv::Mat(cA) + cv::Mat(cB);
}

double getScale(const std::vector<cv::Point3_<double>>& odometryPoints, const cv::Point3_<double>& odometryT,
                const std::vector<cv::Point3_<double>>& markerPoints, const cv::Point3_<double>& markerT) {
  // The two translations serve only this message; they do not enter the scale.
  if (odometryPoints.empty() || odometryPoints.size() != markerPoints.size()) {
    zarn::printLine("ERROR in VelTracker::getScale");
    zarn::printLine("pts_odometry.size(): ", odometryPoints.size());
    zarn::printLine("pts_marker.size(): ", markerPoints.size());
    zarn::printLine("t_odometry: ", odometryT);
    zarn::printLine("t_marker: ", markerT);
    return 0.0;
  }
  const cv::Point3_<double> cO = getCentroid(odometryPoints), cM = getCentroid(markerPoints);
  double sum = 0.0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < odometryPoints.size(); ++i) {
    const double m = cv::norm(markerPoints[i] - cM);
    // A zero distance would make the ratio infinite or NaN and spoil the sum; used counts just the
    // pairs that were added.
    if (m == 0.0) continue;
    sum += cv::norm(odometryPoints[i] - cO) / m;
    ++used;
  }
  // Odometry distances 2 and 4 against marker distances 1 and 2 give a sum of 4 over 2 pairs, so
  // the scale is 0.5: it takes odometry lengths to marker lengths. If the odometry points all
  // coincide, the sum is 0 and so is the result.
  return sum > 0.0 ? static_cast<double>(used) / sum : 0.0;
}

}  // namespace com
}  // namespace ormo

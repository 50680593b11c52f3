/*
 * Estimates a camera pose from paired 3D and 2D points with OpenCV's RANSAC solver. The input is
 * checked and copied to single precision, the solve writes into local matrices, and the caller's
 * pose and point lists are replaced only after the result has passed the inlier minimum. The
 * inlier list and the stored inlier count are updated earlier, so they can also describe a solve
 * that is then refused.
 */
#include "vision/track/PnPRANSACSolver.h"

#include <opencv2/calib3d.hpp>

#include "vision/com/PointListConversions.h"
#include "vision/zarn/PerformanceEvaluator.h"

namespace ormo {
namespace slam {

namespace {

bool hasData(const cv::Mat& m) { return m.data != nullptr && !m.empty(); }

}  // namespace

void PnPRANSACSolver::setIterationsCount(int count) {
  m_iterationsCount = count < 1 ? 100 : count;
}

void PnPRANSACSolver::setReprojectionError(float error) {
  m_reprojectionError = error <= 0.0f ? 0.1f : error;
}

bool PnPRANSACSolver::findPoseExt(std::vector<cv::Point3_<double>>& objectPoints,
                                  std::vector<cv::Point_<double>>& imagePoints,
                                  cv::Mat cameraMatrix, cv::Mat distCoeffs, cv::Mat& rvec,
                                  cv::Mat& tvec, bool /*useExtrinsicGuess*/,
                                  std::vector<int>& inliers) {
  if (objectPoints.size() < static_cast<size_t>(kMinCorrespondences) ||
      imagePoints.size() < static_cast<size_t>(kMinCorrespondences) ||
      !hasData(cameraMatrix) || objectPoints.size() != imagePoints.size())
    return false;

  // These float copies also serve as the working lists for the inlier filter below, so the
  // caller's double lists stay whole until success.
  std::vector<cv::Point3_<float>> object = com::point3dTopoint3f(objectPoints);
  std::vector<cv::Point_<float>> image = com::point2dToPoint2f(imagePoints);

  // RANSAC writes into local matrices so that a failed solve leaves the
  // caller's last pose in place.
  cv::Mat solvedR;
  cv::Mat solvedT;
  zarn::PerformanceEvaluator::collect("solvePnPRansac");
  try {
    cv::solvePnPRansac(object, image, cameraMatrix, distCoeffs, solvedR, solvedT, false,
                       m_iterationsCount, m_reprojectionError,
                       static_cast<double>(m_confidence), inliers, m_pnpMethod);
  } catch (const cv::Exception&) {
    // A camera matrix or distortion vector OpenCV cannot use is a failed solve.
    return false;
  }
  zarn::PerformanceEvaluator::collect("solvePnPRansacEnd");

  // Stored before the test, so getInliersSize reports 12 when a solve with 12 inliers is refused.
  m_inliersSize = static_cast<int>(inliers.size());
  if (!hasData(solvedR) || !hasData(solvedT) || m_inliersSize < kMinCorrespondences)
    return false;

  // The filtered lists come from the float copies, so the caller gets its points back rounded to
  // single precision.
  if (m_doInliersFiltering) {
    com::filterInliers(inliers, object, image);
    objectPoints = com::point3fTopoint3d(object);
    imagePoints = com::point2fToPoint2d(image);
  }
  rvec = solvedR;
  tvec = solvedT;
  return true;
}

}  // namespace slam
}  // namespace ormo

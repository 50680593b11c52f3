// RANSAC perspective-n-point pose solver of the marker trackers.
//
// Wraps cv::solvePnPRansac with the system's tuning and minimum sizes: a solve
// needs at least 20 correspondences and succeeds only with at least 20
// inliers. On success the caller's correspondence lists can be replaced by
// their inliers, so a tracker keeps only the points that fit the pose.
#pragma once

#include "vision/track/IPnPSolver.h"

namespace ormo {
namespace slam {

class PnPRANSACSolver : public IPnPSolver {
 public:
  // Fewer correspondences (or inliers) than this never give a pose.
  static constexpr int kMinCorrespondences = 20;

  PnPRANSACSolver() = default;

  // Returns false, writing nothing, when either list holds fewer than 20
  // points, the lists differ in length or the camera matrix is empty. Else
  // runs RANSAC; the inlier list then holds what RANSAC found. rvec and tvec
  // are written only on success (at least 20 inliers); a failed solve leaves
  // them and the caller's point lists as they were. useExtrinsicGuess is not
  // used: RANSAC always starts without a guess.
  bool findPoseExt(std::vector<cv::Point3_<double>>& objectPoints,
                   std::vector<cv::Point_<double>>& imagePoints, cv::Mat cameraMatrix,
                   cv::Mat distCoeffs, cv::Mat& rvec, cv::Mat& tvec, bool useExtrinsicGuess,
                   std::vector<int>& inliers) override;

  int getInliersSize() override { return m_inliersSize; }
  int getIterationsCount() const { return m_iterationsCount; }
  float getReprojectionError() const { return m_reprojectionError; }
  // The extrinsic-guess switch: no caller in the library sets or reads it.
  bool isUseExtrinsicGuess() const { return m_useExtrinsicGuess; }

  // A count below 1 becomes 100.
  void setIterationsCount(int count);
  // A threshold of 0 or below becomes 0.1 pixels.
  void setReprojectionError(float error);
  void setUseExtrinsicGuess(bool use) { m_useExtrinsicGuess = use; }
  void setDoInliersFiltering(bool filter) { m_doInliersFiltering = filter; }

  int m_pnpMethod = 0;                  // cv::SOLVEPNP_ITERATIVE
  bool m_useExtrinsicGuess = false;     // stored only
  int m_iterationsCount = 1871;         // RANSAC iterations
  float m_reprojectionError = 2.8683f;  // RANSAC inlier threshold in pixels
  bool m_doInliersFiltering = true;     // reduce the caller's lists to the inliers
  float m_confidence = 0.9899f;         // RANSAC confidence
  int m_inliersSize = 0;                // inliers of the last solve
};

}  // namespace slam
}  // namespace ormo

// Interface of the pose solvers that turn 2D-3D correspondences into a camera pose.
//
// The marker trackers hold their solver through this interface, so the
// coordinator can install a tuned solver of its own.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace ormo {
namespace slam {

class IPnPSolver {
 public:
  virtual ~IPnPSolver() = default;

  // Solves the pose that maps objectPoints (marker space) onto imagePoints
  // (pixels) through cameraMatrix and distCoeffs. On true, rvec (3x1 Rodrigues)
  // and tvec (3x1) hold the pose and inliers the indices of the inlier
  // correspondences into the lists as they were passed in; an implementation
  // may then reduce both lists to their inliers.
  virtual bool findPoseExt(std::vector<cv::Point3_<double>>& objectPoints,
                           std::vector<cv::Point_<double>>& imagePoints,
                           cv::Mat cameraMatrix, cv::Mat distCoeffs, cv::Mat& rvec,
                           cv::Mat& tvec, bool useExtrinsicGuess,
                           std::vector<int>& inliers) = 0;

  // Number of inliers of the last solve.
  virtual int getInliersSize() = 0;
};

}  // namespace slam
}  // namespace ormo

// The coordinator's marker tracker.
//
// This build holds the marker tracker's camera and its (empty) marker point
// cloud; matching a marker in frames comes with the marker tracking work.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace ormo::slam {

class Tracker {
 public:
  Tracker(cv::Mat cameraMatrix, cv::Mat distCoeffs) : m_cameraMatrix(cameraMatrix), m_distCoeffs(distCoeffs) {}
  virtual ~Tracker() = default;

  // Replaces the camera matrix (the matrix data is shared, not copied).
  virtual void setIntrinsicMatrix(cv::Mat cameraMatrix) { m_cameraMatrix = cameraMatrix; }

  // Marker-space point of each marker keypoint, and the colour of each point (empty for image markers).
  std::vector<cv::Point3_<double>> m_markerWorldPoints;
  std::vector<cv::Point3_<float>> m_markerColors;

 protected:
  cv::Mat m_cameraMatrix;
  cv::Mat m_distCoeffs;
};

class CloudTracker : public Tracker {
 public:
  using Tracker::Tracker;
};

}  // namespace ormo::slam

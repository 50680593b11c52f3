// Shared set-up of the marker tracker tests: the coordinator's tuned matcher
// and solver, rendered frames of a planar marker under a known pose, and the
// pose error measures.
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "MatcherTestSupport.h"
#include "support/RenderedMarker.h"
#include "vision/match/AkazeMatcher.h"
#include "vision/track/CloudTracker.h"
#include "vision/track/MarkerTuning.h"
#include "vision/track/PnPRANSACSolver.h"

namespace marker_test {

inline const std::string kSamples = KESTOR_OPENCV_SAMPLES_DIR;

inline double radians(double degrees) { return degrees * CV_PI / 180.0; }

// The AKAZE matcher as the coordinator tunes it for every marker.
inline cv::Ptr<ormo::match::AkazeMatcher> coordinatorMatcher() {
  auto m = cv::makePtr<ormo::match::AkazeMatcher>();
  matcher_test::coordinatorSetUp(*m);
  return m;
}

// The RANSAC solver as the coordinator tunes it.
inline cv::Ptr<ormo::slam::PnPRANSACSolver> coordinatorSolver() {
  auto s = cv::makePtr<ormo::slam::PnPRANSACSolver>();
  ormo::slam::applyMarkerTuning(*s);
  return s;
}

// An image marker installed the way the coordinator adds one: matcher first,
// synthetic views on, contrast-equalised extraction, then the solver.
inline std::unique_ptr<ormo::slam::CloudTracker> imageMarkerTracker(cv::Mat picture, const cv::Mat& K) {
  auto tracker = std::make_unique<ormo::slam::CloudTracker>(K.clone(), cv::Mat::zeros(1, 5, CV_64F));
  tracker->setMatcher(coordinatorMatcher());
  tracker->m_useMultipleAngles = true;
  if (!tracker->init(picture, true, cv::Mat())) return nullptr;
  tracker->setPnPSolver(coordinatorSolver());
  return tracker;
}

// Features of a frame as the marker search extracts them (CLAHE, one level).
inline ormo::com::FrameInfo frameFeatures(const cv::Mat& frame, ormo::match::IMatcher& matcher) {
  ormo::com::FrameInfo record(frame);
  matcher.processOneFrameWithCLAHE(record, false);
  return record;
}

// Runs the marker search on a frame with the tracker's own matcher.
inline bool search(ormo::slam::Tracker& tracker, const cv::Mat& frame) {
  ormo::com::FrameInfo record = frameFeatures(frame, *tracker.m_ptrFeatureMatcher);
  std::vector<cv::KeyPoint> matchedKeypoints;
  cv::Mat matchedDescriptors;
  return tracker.trackFeatures(record.keypoints, record.descriptors, matchedKeypoints, matchedDescriptors,
                               cv::Mat());
}

// Marker-to-camera pose: the marker plane rotated by `rotation` (degrees
// about x, then the in-plane turn about z applied first) at `position`.
inline Eigen::Isometry3d markerPose(double tiltX, double tiltY, double turnZ, const Eigen::Vector3d& position) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = (Eigen::AngleAxisd(radians(tiltX), Eigen::Vector3d::UnitX()) *
                   Eigen::AngleAxisd(radians(tiltY), Eigen::Vector3d::UnitY()) *
                   Eigen::AngleAxisd(radians(turnZ), Eigen::Vector3d::UnitZ()))
                      .toRotationMatrix();
  pose.translation() = position;
  return pose;
}

using kestor_test::renderMarker;

inline Eigen::Matrix3d toEigen3(const cv::Mat& m) {
  Eigen::Matrix3d e;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) e(r, c) = m.at<double>(r, c);
  return e;
}

// Angle in degrees of the rotation between two rotation matrices.
inline double rotationErrorDegrees(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a * b.transpose()).angle() * 180.0 / CV_PI;
}

// The same picture in R, G, B byte order, as a host hands images over.
inline cv::Mat rgbOf(const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// A photo of the samples folder (B, G, R), scaled so that its longer side is at most maxSide.
inline cv::Mat samplePicture(const std::string& name, int maxSide) {
  cv::Mat image = cv::imread(kSamples + "/" + name, cv::IMREAD_COLOR);
  if (image.empty() || std::max(image.cols, image.rows) <= maxSide) return image;
  const double f = static_cast<double>(maxSide) / std::max(image.cols, image.rows);
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(), f, f, cv::INTER_AREA);
  return scaled;
}

}  // namespace marker_test

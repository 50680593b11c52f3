// The marker tracker the system creates: a Tracker that installs either an
// image marker or a cloud marker.
//
// Image marker: a picture of a planar target. Its features (and, with
// m_useMultipleAngles, those of seven synthetic perspective views of it,
// listed first) become marker points on the plane z = 0, origin at the image
// centre, longer side spanning 1.0. Cloud marker: the keypoints, descriptors,
// 3D points and colours of an earlier scan, read from a cloud-marker file
// (vision/com/CloudMarkerFile.h).
//
// A tracker takes one marker in its life: once a marker is installed every
// further init returns true and changes nothing. A load that fails installs
// nothing and returns false, so the tracker can still take a marker.
// After a load getR() and getT() are empty until the first successful search.
//
// Typical use by the coordinator:
//   CloudTracker t(K, dist);
//   t.setMatcher(akaze); t.m_useMultipleAngles = true;
//   t.init(image, useClahe, rotation);      // or t.init(path, cv::Mat())
//   t.setPnPSolver(solver);
//   t.trackFeatures(keypoints, descriptors, matchedKeypoints, matchedDescriptors, cv::Mat());
#pragma once

#include <memory>
#include <string>

#include "vision/com/VelModel.h"
#include "vision/track/Tracker.h"

namespace ormo {
namespace slam {

class CloudTracker : public Tracker {
 public:
  CloudTracker(cv::Mat cameraMatrix, cv::Mat distCoeffs);
  ~CloudTracker() override;

  using Tracker::init;

  // Installs an image marker. With useClahe off the plain extraction
  // (processOneFrame) is used, with it on the contrast-equalised one, and with
  // m_useMultipleAngles as well the seven views come first. Pyramid on. False
  // for an empty image, without matcher or solver, without a 3x3 camera
  // matrix for the views, or when no feature was found.
  bool init(cv::Mat& image, bool useClahe, cv::Mat rotation);

  // Installs the cloud marker of the file at path. False, with one console
  // line saying why, when the file is refused (see readCloudMarkerFile), when
  // its descriptors are not m_cloudDescriptorCols columns of type
  // m_cloudDescriptorType, when it holds no point, or without matcher or
  // solver.
  bool init(const std::string& path, cv::Mat rotation);

  // Installs the descriptors of level 0 and the 3D points of a keyframe-map
  // model. Model points have no image position, so the marker carries one
  // default keypoint per point. False without a model, without matcher or
  // solver, or when descriptor rows and points differ in number or are none.
  virtual bool init(std::unique_ptr<com::VelModel>& model, cv::Mat rotation);

  // m_R and m_T become empty matrices.
  void initRnTMatrix();
  // Sets m_neverUpdateStack to true (whatever the argument). No caller in the library.
  void setNeverUpdateStack(bool);

  // Marker-space centre reported to the coordinator: (0, 0, 0).
  cv::Point3_<float> m_cloudCenter{0.f, 0.f, 0.f};
  // Add the seven synthetic views to an image marker.
  bool m_useMultipleAngles = false;
  // Descriptors a cloud-marker file must hold: those the coordinator's AKAZE
  // matcher extracts (64 floats).
  int m_cloudDescriptorType = CV_32F;
  int m_cloudDescriptorCols = 64;

 private:
  // Makes the marker the tracker's and marks it installed.
  void install(std::unique_ptr<com::FrameInfo> marker, std::vector<cv::Point3_<double>> worldPoints,
               std::vector<cv::Point3_<float>> colours, cv::Mat& rotation);
};

}  // namespace slam
}  // namespace ormo

// The marker's pose in odometry space: affine fit against keyframe depth, or
// triangulation of the marker centre from two odometry poses.
#include <cmath>
#include <optional>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>

#include "plugin/VelTracker.h"
#include "vision/com/BackProjection.h"
#include "kestor/Console.h"

namespace ormo::slam {

// The conversion to float lets at<float> read a rotation of either precision; R must be 3 x 3. The
// result is ordered x, y, z, w, so an identity matrix gives {0, 0, 0, 1}.
std::array<float, 4> VelTracker::getQuaternionFromMat(const cv::Mat& R) {
  cv::Mat Rf;
  R.convertTo(Rf, CV_32F);
  Eigen::Matrix3f m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = Rf.at<float>(r, c);
  const Eigen::Quaternionf q(m);
  return {q.x(), q.y(), q.z(), q.w()};
}

double VelTracker::getTrangulationScaleInOdometrySpace(const Sophus::Sim3Group<float>& pose, const cv::Mat& X) const {
  return MarkerTriangulation::scaleInOdometrySpace(pose, X, markerTranslation);
}

// Needs a collected sighting, as the rotation matrix is read without a check; the callers here
// test isMarkerFound first. Dividing by depthScale moves the centre from frame pixels to odometry
// pixels: with a scale of 2, (321, 200) becomes (160.5, 100). The ray uses the truncated pixel
// (160, 100).
MarkerTriangulation::Observation VelTracker::sighting(const Sophus::Sim3Group<float>& pose) const {
  MarkerTriangulation::Observation o;
  o.pose = pose;
  o.pixel = {static_cast<float>(markerCenter[0] / depthScale), static_cast<float>(markerCenter[1] / depthScale)};
  o.quaternion = getQuaternionFromMat(markerRotation);
  o.markerTranslation = markerTranslation;
  // The ray through the marker centre's pixel, at depth 1.
  const int u = static_cast<int>(markerCenter[0] / depthScale);
  const int v = static_cast<int>(markerCenter[1] / depthScale);
  const Eigen::Vector3f point = ormo::com::get3DPts(1.0f, pose, u, v, scaledCameraMatrix);
  o.rayPoint = point.cast<double>();
  return o;
}

void VelTracker::setMarkerPoseLastKeyFrame() {
  // Starts from the stored record because getMarkerTrackerPose may fill only some slots, or none
  // for a type other than 1 or 2; what it leaves alone is written back unchanged.
  std::array<float, 8> record = triangulation.markerPoseRecord();
  getMarkerTrackerPose(record.data(), markerPoseType);
  triangulation.setMarkerPoseRecord(record);
}

void VelTracker::getMarkerTrackerPose(float* out, int type) {
  if (type == 1) getMarkerTrackerPoseAffine(out);
  if (type == 2) getTriangulationResults(out);
}

void VelTracker::getTriangulationResults(float* out) {
  const std::array<float, 8> record = triangulation.markerPoseRecord();
  std::copy(record.begin(), record.end(), out);
}

// Slots 0 to 2 take the position, 3 to 6 the rotation and 7 the scale. The rotation is written
// first, so an early return after it pairs the new rotation with the old position. A negative
// scale marks a failure: -1 for no points, -1.1 for no depth map, -1.2 for unequal point lists.
// The other early returns keep the previous scale.
void VelTracker::getMarkerTrackerPoseAffine(float* out) {
  if (keyFrameCount <= 5) return;
  addEvent(evAffinePose);
  const std::array<float, 4> q = getQuaternionFromMat(markerRotation);
  std::copy(q.begin(), q.end(), out + 3);

  std::vector<cv::Point2d> imagePoints;
  std::vector<cv::Point3d> markerPoints;
  getMarkerTrackerPts(imagePoints, markerPoints);
  if (imagePoints.empty() || markerPoints.empty()) {
    out[7] = -1.0f;
    return;
  }
  float fxi, fyi, cxi, cyi;
  ormo::com::getCamParameters(odometryCameraMatrix, fxi, fyi, cxi, cyi);
  if (m_kf_depthMap.empty()) {
    zarn::printLine("VelTracker >>> m_kf_depthMap.empty()!");
    out[7] = -1.1f;
    return;
  }
  // Frame pixels are looked up in the odometry-resolution depth map.
  for (cv::Point2d& p : imagePoints) p *= 1.0 / depthScale;
  std::vector<cv::Point3d> odometryPoints;
  ormo::com::getOdometry3DOfKeyPoints(imagePoints, m_kf_depthMap.clone(), odometryPoints, markerPoints,
                                      lastKeyFramePose, fxi, fyi, cxi, cyi);
  // The estimator pairs the two lists by index, so unequal lengths would leave points without a
  // partner.
  if (odometryPoints.size() != markerPoints.size()) {
    zarn::printLine("VelTracker >>> getOdometry3DOfKeyPoints wrong size!");
    out[7] = -1.2f;
    return;
  }
  affinePointCount = static_cast<int>(odometryPoints.size());
  if (affinePointCount <= 2) return;

  cv::Mat A, inliers;
  int result = 0;
  try {
    // RANSAC accepts a pair whose mapped marker point lies within 3.0 odometry units of its
    // partner, at 0.99 confidence. An exception leaves result at 0 and ends in the failure branch
    // below.
    result = cv::estimateAffine3D(markerPoints, odometryPoints, A, inliers, 3.0, 0.99);
  } catch (const cv::Exception& e) {
    zarn::printLine("cv::estimateAffine3D: ", e.what());
  }
  zarn::printLine("res::::: ", result);
  if (result == 0 || A.empty()) {
    zarn::printLine("cv::estimateAffine3D failed");
    return;
  }
  zarn::printLine("Transformation: ", A);
  // Mapping the origin gives the translation of A; mapping a unit axis and subtracting r0 gives
  // one column of its linear part.
  const cv::Vec3d r0 = cv::Matx34d(A) * cv::Vec4d(0, 0, 0, 1);
  const cv::Vec3d rx = cv::Matx34d(A) * cv::Vec4d(1, 0, 0, 1);
  const cv::Vec3d ry = cv::Matx34d(A) * cv::Vec4d(0, 1, 0, 1);
  const cv::Vec3d rz = cv::Matx34d(A) * cv::Vec4d(0, 0, 1, 1);
  zarn::printLine("res_0=", cv::Mat(r0).t());
  zarn::printLine("scale x=", cv::Mat(rx).t(), " y=", cv::Mat(ry).t(), " z=", cv::Mat(rz).t());
  zarn::printLine("norm: x=", cv::norm(rx - r0), " y=", cv::norm(ry - r0), " z=", cv::norm(rz - r0));
  // The length of the mapped x axis serves as the scale: a column of (0.3, 0, 0.4) means 0.5
  // odometry units per marker unit. The y and z lengths are only printed.
  out[7] = static_cast<float>(cv::norm(rx - r0));
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(r0[i]);
}

bool VelTracker::odometryTriangulationThreadLoop(bool newKeyFrameSeen) {
  // The optional keeps the observation alive during the step, which gets a null pointer when this
  // frame collected no marker. Acceptance raises the event, while the returned result decides
  // whether trackMarker still records a ray.
  std::optional<MarkerTriangulation::Observation> seen;
  if (isMarkerFound()) seen = sighting(detectionPose);
  bool accepted = false;
  const bool result =
      triangulation.step(newKeyFrameSeen, seen ? &*seen : nullptr, scaledCameraMatrix, scaleAgreement, accepted);
  if (accepted) addEvent(evTriangulationAccepted);
  return result;
}

}  // namespace ormo::slam

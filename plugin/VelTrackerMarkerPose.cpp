// The marker's pose in odometry space: affine fit against keyframe depth, or
// triangulation of the marker centre from two odometry poses.
#include <cmath>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>

#include "plugin/VelTracker.h"
#include "vision/com/BackProjection.h"
#include "vision/com/Triangulation.h"
#include "kestor/Console.h"

namespace ormo::slam {

namespace {

double distance(const Eigen::Vector3f& a, const cv::Mat& X) {
  const double dx = a.x() - X.at<double>(0), dy = a.y() - X.at<double>(1), dz = a.z() - X.at<double>(2);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

cv::Matx<double, 3, 4> projectionOfInverse(const cv::Mat& K, const Sophus::Sim3Group<float>& camToWorld) {
  const Eigen::Matrix<double, 3, 4> worldToCam = camToWorld.inverse().matrix3x4().cast<double>();
  cv::Matx<double, 3, 4> extrinsic;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) extrinsic(r, c) = worldToCam(r, c);
  return cv::Matx33d(K) * extrinsic;
}

// Two scale estimates agree when the smaller is at least 1 / agreement of
// the larger (with agreement 1.5: within a factor of 1.5 of each other).
bool scalesAgree(double s1, double s2, double agreement) {
  return std::min(s1, s2) * agreement >= std::max(s1, s2);
}

}  // namespace

std::array<float, 4> VelTracker::getQuaternionFromMat(const cv::Mat& R) {
  cv::Mat Rf;
  R.convertTo(Rf, CV_32F);
  Eigen::Matrix3f m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = Rf.at<float>(r, c);
  const Eigen::Quaternionf q(m);
  return {q.x(), q.y(), q.z(), q.w()};
}

double VelTracker::getTrangulationScaleInOdometrySpace(const Sophus::Sim3Group<float>& pose, const cv::Mat& X) {
  return distance(pose.translation(), X) / cv::norm(markerTranslation);
}

void VelTracker::updateRay(const Sophus::Sim3Group<float>& pose) {
  const int u = static_cast<int>(markerCenter[0] / depthScale);
  const int v = static_cast<int>(markerCenter[1] / depthScale);
  const Eigen::Vector3f point = ormo::com::get3DPts(1.0f, pose, u, v, scaledCameraMatrix);
  rays.emplace_back(point.x(), point.y(), point.z());
}

void VelTracker::setMarkerPoseLastKeyFrame() { getMarkerTrackerPose(markerPoseRecord.data(), markerPoseType); }

void VelTracker::getMarkerTrackerPose(float* out, int type) {
  if (type == 1) getMarkerTrackerPoseAffine(out);
  if (type == 2) getTriangulationResults(out);
}

void VelTracker::getTriangulationResults(float* out) {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  if (out != markerPoseRecord.data()) std::copy(markerPoseRecord.begin(), markerPoseRecord.end(), out);
}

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
  const cv::Vec3d r0 = cv::Matx34d(A) * cv::Vec4d(0, 0, 0, 1);
  const cv::Vec3d rx = cv::Matx34d(A) * cv::Vec4d(1, 0, 0, 1);
  const cv::Vec3d ry = cv::Matx34d(A) * cv::Vec4d(0, 1, 0, 1);
  const cv::Vec3d rz = cv::Matx34d(A) * cv::Vec4d(0, 0, 1, 1);
  zarn::printLine("res_0=", cv::Mat(r0).t());
  zarn::printLine("scale x=", cv::Mat(rx).t(), " y=", cv::Mat(ry).t(), " z=", cv::Mat(rz).t());
  zarn::printLine("norm: x=", cv::norm(rx - r0), " y=", cv::norm(ry - r0), " z=", cv::norm(rz - r0));
  out[7] = static_cast<float>(cv::norm(rx - r0));
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(r0[i]);
}

bool VelTracker::odometryTriangulationThreadLoop(bool newKeyFrameSeen) {
  if (newKeyFrameSeen) pendingKeyFrame = true;
  if (!isMarkerFound()) return true;

  const std::array<float, 4> q = getQuaternionFromMat(markerRotation);
  const Sophus::Sim3Group<float> pose = detectionPose;
  const std::array<float, 2> p = {static_cast<float>(markerCenter[0] / depthScale),
                                  static_cast<float>(markerCenter[1] / depthScale)};

  std::unique_lock<std::shared_mutex> lock(triangulationLock);
  std::copy(q.begin(), q.end(), markerPoseRecord.begin() + 3);
  if (observationPoses.empty()) {
    firstPose = pose;
    firstPoseFresh = true;
    firstPixel = p;
    observationPoses.push_back(pose);
    observationPixels.emplace_back(p[0], p[1]);
    updateRay(firstPose);
    lastMarkerTranslation = markerTranslation.clone();
    return true;
  }

  if (firstPoseFresh && pendingKeyFrame) {
    secondPose = pose;
    secondPixel = p;
    firstPoseFresh = false;
    pendingKeyFrame = false;
  } else if (!firstPoseFresh && pendingKeyFrame) {
    firstPose = secondPose;
    firstPixel = secondPixel;
    secondPose = pose;
    secondPixel = p;
    pendingKeyFrame = false;
  }

  const cv::Matx<double, 3, 4> P1 = projectionOfInverse(scaledCameraMatrix, firstPose);
  const cv::Matx<double, 3, 4> P2 = projectionOfInverse(scaledCameraMatrix, pose);
  const cv::Mat X = ormo::com::IterativeLinearLSTriangulation(cv::Point3d(firstPixel[0], firstPixel[1], 1), P1,
                                                              cv::Point3d(p[0], p[1], 1), P2, 10, 0.0001f);
  observationPoses.push_back(pose);
  observationPixels.emplace_back(p[0], p[1]);

  const double s1 = distance(firstPose.translation(), X) / cv::norm(lastMarkerTranslation);
  const double s2 = getTrangulationScaleInOdometrySpace(pose, X);
  lastMarkerTranslation = markerTranslation.clone();

  if (std::isnan(s1) || std::isnan(s2) || std::max(s1, s2) == 0) return false;
  if (!scalesAgree(s1, s2, scaleAgreement)) return false;
  updateRay(pose);
  addEvent(evTriangulationAccepted);
  for (int i = 0; i < 3; ++i) markerPoseRecord[i] = static_cast<float>(X.at<double>(i));
  markerPoseRecord[7] = static_cast<float>(s2);
  return true;
}

}  // namespace ormo::slam

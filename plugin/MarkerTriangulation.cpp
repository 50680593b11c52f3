/*
 * Keeps the marker pose record and estimates the marker centre in odometry space from two views.
 * step takes the sightings: the first becomes the anchor, later ones are triangulated against it,
 * and two scale estimates decide whether the record takes the new centre. New keyframes move the
 * anchor forward. recordRay and recordLostFrame update parts of the state without triangulating.
 * Read-outs copy under a shared lock, while writers hold it exclusively.
 */
#include "plugin/MarkerTriangulation.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "vision/com/Triangulation.h"

namespace ormo::slam {

namespace {

double distance(const Eigen::Vector3f& a, const cv::Mat& X) {
  const double dx = a.x() - X.at<double>(0), dy = a.y() - X.at<double>(1), dz = a.z() - X.at<double>(2);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Sim3 poses map camera to world, while a projection matrix needs world to camera, hence the
// inverse. K must be 3 x 3 for the Matx33d conversion.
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
  // With agreement 1.5, scales 2 and 3 pass (3 >= 3), while 2 and 3.2 fail (3 < 3.2).
  return std::min(s1, s2) * agreement >= std::max(s1, s2);
}

}  // namespace

double MarkerTriangulation::scaleInOdometrySpace(const Sophus::Sim3Group<float>& pose, const cv::Mat& X,
                                                 const cv::Mat& markerTranslation) {
  return distance(pose.translation(), X) / cv::norm(markerTranslation);
}

// The anchor pixels may keep old values: the next first sighting overwrites firstPixel, and
// secondPixel is written before it is ever promoted to the first anchor.
void MarkerTriangulation::reset() {
  std::unique_lock<std::shared_mutex> lock(triangulationLock);
  rays.clear();
  observationPixels.clear();
  observationPoses.clear();
  lastMarkerTranslation = cv::Mat();
  record = {};
  detectionPoseRecord = {};
  firstPose = Sophus::Sim3Group<float>();
  secondPose = Sophus::Sim3Group<float>();
  pendingKeyFrame = false;
  firstPoseFresh = false;
}

bool MarkerTriangulation::step(bool newKeyFrameSeen, const Observation* sighting, const cv::Mat& scaledCamera,
                               float agreement, bool& accepted) {
  accepted = false;
  std::unique_lock<std::shared_mutex> lock(triangulationLock);
  // The flag latches, so a keyframe that arrives without a sighting still moves the anchors at a
  // later one. The very first sighting leaves it set for the second.
  if (newKeyFrameSeen) pendingKeyFrame = true;
  if (!sighting) return true;
  const Observation& o = *sighting;
  // The rotation enters the record before any triangulation, so it stays updated even when the
  // estimate below is rejected.
  std::copy(o.quaternion.begin(), o.quaternion.end(), record.begin() + 3);
  if (observationPoses.empty()) {
    firstPose = o.pose;
    firstPoseFresh = true;
    firstPixel = o.pixel;
    observationPoses.push_back(o.pose);
    observationPixels.emplace_back(o.pixel[0], o.pixel[1]);
    rays.emplace_back(o.rayPoint.x(), o.rayPoint.y(), o.rayPoint.z());
    lastMarkerTranslation = o.markerTranslation.clone();
    return true;
  }

  // With sightings A, B, C and a new keyframe before B and before C, B only fills the second
  // anchor and A stays first; at C, B becomes first and C second. The first anchor thus trails the
  // newest keyframe sighting, which keeps a baseline between the two views. Without a new keyframe
  // the anchors stay put.
  if (firstPoseFresh && pendingKeyFrame) {
    secondPose = o.pose;
    secondPixel = o.pixel;
    firstPoseFresh = false;
    pendingKeyFrame = false;
  } else if (!firstPoseFresh && pendingKeyFrame) {
    firstPose = secondPose;
    firstPixel = secondPixel;
    secondPose = o.pose;
    secondPixel = o.pixel;
    pendingKeyFrame = false;
  }

  const cv::Matx<double, 3, 4> P1 = projectionOfInverse(scaledCamera, firstPose);
  const cv::Matx<double, 3, 4> P2 = projectionOfInverse(scaledCamera, o.pose);
  const cv::Mat X = ormo::com::IterativeLinearLSTriangulation(cv::Point3d(firstPixel[0], firstPixel[1], 1), P1,
                                                              cv::Point3d(o.pixel[0], o.pixel[1], 1), P2, 10, 0.0001f);
  // Pose and pixel are kept even if the estimate is rejected, so lastCentreAndPose reports the
  // latest sighting that step took.
  observationPoses.push_back(o.pose);
  observationPixels.emplace_back(o.pixel[0], o.pixel[1]);

  const double s1 = distance(firstPose.translation(), X) / cv::norm(lastMarkerTranslation);
  const double s2 = scaleInOdometrySpace(o.pose, X, o.markerTranslation);
  // Replaced only after s1, which still reads the previous translation. The clone is needed
  // because assigning a cv::Mat shares its data.
  lastMarkerTranslation = o.markerTranslation.clone();

  // Two zero scales would pass scalesAgree as 0 >= 0, and NaN cannot be compared meaningfully, so
  // both cases are rejected first.
  if (std::isnan(s1) || std::isnan(s2) || std::max(s1, s2) == 0) return false;
  if (!scalesAgree(s1, s2, agreement)) return false;
  rays.emplace_back(o.rayPoint.x(), o.rayPoint.y(), o.rayPoint.z());
  // Record layout: centre at 0 to 2, quaternion x, y, z, w at 3 to 6, scale at 7.
  for (int i = 0; i < 3; ++i) record[i] = static_cast<float>(X.at<double>(i));
  record[7] = static_cast<float>(s2);
  accepted = true;
  return true;
}

void MarkerTriangulation::recordRay(const Observation& sighting) {
  std::unique_lock<std::shared_mutex> lock(triangulationLock);
  lastMarkerTranslation = sighting.markerTranslation.clone();
  rays.emplace_back(sighting.rayPoint.x(), sighting.rayPoint.y(), sighting.rayPoint.z());
}

void MarkerTriangulation::recordLostFrame(const Observation& sighting) {
  std::unique_lock<std::shared_mutex> lock(triangulationLock);
  // Here the position is relative to the camera in marker units, not a triangulated odometry
  // point, which is why the scale is 1.
  for (int i = 0; i < 3; ++i) record[i] = static_cast<float>(sighting.markerTranslation.at<double>(i));
  std::copy(sighting.quaternion.begin(), sighting.quaternion.end(), record.begin() + 3);
  record[7] = 1.0f;
}

std::array<float, 8> MarkerTriangulation::markerPoseRecord() const {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  return record;
}

void MarkerTriangulation::setMarkerPoseRecord(const std::array<float, 8>& next) {
  std::unique_lock<std::shared_mutex> lock(triangulationLock);
  record = next;
}

void MarkerTriangulation::setDetectionPoseRecord(const std::array<float, 7>& next) {
  std::unique_lock<std::shared_mutex> lock(triangulationLock);
  detectionPoseRecord = next;
}

void MarkerTriangulation::markerPose(float* odometryQuaternion, float* odometryPosition, float* markerQuaternion,
                                     float* markerPosition, float* scale) const {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  std::copy_n(detectionPoseRecord.begin() + 3, 4, odometryQuaternion);
  std::copy_n(detectionPoseRecord.begin(), 3, odometryPosition);
  std::copy_n(record.begin() + 3, 4, markerQuaternion);
  std::copy_n(record.begin(), 3, markerPosition);
  *scale = record[7];
}

bool MarkerTriangulation::cameraAndRay(float* odometryPosition, float* rayPoint, float* markerTranslation,
                                       float* odometryQuaternion, float* markerQuaternion) const {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  // Checked before any output is written, so a false return leaves the caller's arrays untouched.
  if (rays.empty() || lastMarkerTranslation.empty()) return false;
  std::copy_n(detectionPoseRecord.begin(), 3, odometryPosition);
  const cv::Point3d& ray = rays.back();
  rayPoint[0] = static_cast<float>(ray.x);
  rayPoint[1] = static_cast<float>(ray.y);
  rayPoint[2] = static_cast<float>(ray.z);
  for (int i = 0; i < 3; ++i) markerTranslation[i] = static_cast<float>(lastMarkerTranslation.at<double>(i));
  std::copy_n(detectionPoseRecord.begin() + 3, 4, odometryQuaternion);
  std::copy_n(record.begin() + 3, 4, markerQuaternion);
  return true;
}

void MarkerTriangulation::lastCentreAndPose(double* centre, double* translation, double* quaternion) const {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  // Without a sighting the outputs keep whatever the caller put there; no return value signals
  // this.
  if (observationPixels.empty() || lastMarkerTranslation.empty()) return;
  centre[0] = observationPixels.back().x;
  centre[1] = observationPixels.back().y;
  for (int i = 0; i < 3; ++i) translation[i] = lastMarkerTranslation.at<double>(i);
  for (int i = 0; i < 4; ++i) quaternion[i] = record[3 + i];
}

std::size_t MarkerTriangulation::raySize() const {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  return rays.size();
}

void MarkerTriangulation::copyRays(double* centres, double* points, std::size_t limit) const {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  // The ray count can change between raySize and this call. With limit 10, 12 rays give 10
  // entries, and 4 rays give 4, leaving the rest of the arrays unwritten.
  const std::size_t count = std::min(limit, rays.size());
  for (std::size_t i = 0; i < count; ++i) {
    // A ray recorded without an observation pose (the frame road records
    // extra rays) gets the camera position of the last observation there is.
    Eigen::Vector3f centre = Eigen::Vector3f::Zero();
    // With 3 poses and 5 rays, rays 3 and 4 both use pose 2.
    if (!observationPoses.empty()) centre = observationPoses[std::min(i, observationPoses.size() - 1)].translation();
    for (int k = 0; k < 3; ++k) centres[3 * i + k] = centre[k];
    points[3 * i + 0] = rays[i].x;
    points[3 * i + 1] = rays[i].y;
    points[3 * i + 2] = rays[i].z;
  }
}

}  // namespace ormo::slam

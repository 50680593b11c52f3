// Read-outs of the coordinator for the host: marker poses, rays, points,
// mesh arrays, and the saves.
#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "plugin/VelTracker.h"
#include "vision/com/BackProjection.h"
#include "vision/com/Medians.h"
#include "kestor/Console.h"

namespace ormo::slam {

void VelTracker::getMarkerCenter(float* centre) const {
  centre[0] = markerCenter[0];
  centre[1] = markerCenter[1];
}

bool VelTracker::getMarkerPoseLastKeyFrame(float* odometryQuaternion, float* odometryPosition,
                                           float* markerQuaternion, float* markerPosition, float* scale) {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  std::copy_n(detectionPoseRecord.begin() + 3, 4, odometryQuaternion);
  std::copy_n(detectionPoseRecord.begin(), 3, odometryPosition);
  std::copy_n(markerPoseRecord.begin() + 3, 4, markerQuaternion);
  std::copy_n(markerPoseRecord.begin(), 3, markerPosition);
  *scale = markerPoseRecord[7];
  return true;
}

bool VelTracker::markerInMarkerSpaceAndCamInOdometrySpace(float* odometryPosition, float* rayPoint,
                                                          float* markerTranslationOut, float* odometryQuaternion,
                                                          float* markerQuaternion) {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  if (rays.empty() || lastMarkerTranslation.empty()) return false;
  std::copy_n(detectionPoseRecord.begin(), 3, odometryPosition);
  const cv::Point3d& ray = rays.back();
  rayPoint[0] = static_cast<float>(ray.x);
  rayPoint[1] = static_cast<float>(ray.y);
  rayPoint[2] = static_cast<float>(ray.z);
  for (int i = 0; i < 3; ++i) markerTranslationOut[i] = static_cast<float>(lastMarkerTranslation.at<double>(i));
  std::copy_n(detectionPoseRecord.begin() + 3, 4, odometryQuaternion);
  std::copy_n(markerPoseRecord.begin() + 3, 4, markerQuaternion);
  return true;
}

void VelTracker::getLastMarkerCenterAndPoseInMarkerSpace(double* centre, double* translation, double* quaternion) {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  if (observationPixels.empty() || lastMarkerTranslation.empty()) return;
  centre[0] = observationPixels.back().x;
  centre[1] = observationPixels.back().y;
  for (int i = 0; i < 3; ++i) translation[i] = lastMarkerTranslation.at<double>(i);
  for (int i = 0; i < 4; ++i) quaternion[i] = markerPoseRecord[3 + i];
}

std::size_t VelTracker::getRaySize() {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  return rays.size();
}

void VelTracker::getRays(double* centres, double* points, std::size_t limit) {
  std::shared_lock<std::shared_mutex> lock(triangulationLock);
  const std::size_t count = std::min(limit, rays.size());
  for (std::size_t i = 0; i < count; ++i) {
    // A ray recorded without an observation pose (the frame road records
    // extra rays) gets the camera position of the last observation there is.
    Eigen::Vector3f centre = Eigen::Vector3f::Zero();
    if (!observationPoses.empty()) centre = observationPoses[std::min(i, observationPoses.size() - 1)].translation();
    for (int k = 0; k < 3; ++k) centres[3 * i + k] = centre[k];
    points[3 * i + 0] = rays[i].x;
    points[3 * i + 1] = rays[i].y;
    points[3 * i + 2] = rays[i].z;
  }
}

int VelTracker::getCachedPointCloudSize() const {
  return keyFrameCount < 6 ? 0 : static_cast<int>(lastKeyFrameColors.size());
}

std::size_t VelTracker::getCachedCloudSize() const {
  return markerTracker ? markerTracker->m_markerWorldPoints.size() : 0;
}

void VelTracker::get3dPoints(float* points, unsigned char* colours, std::size_t limit) {
  if (keyFrameCount <= 5) return;
  float fxi, fyi, cxi, cyi;
  ormo::com::getCamParameters(odometryCameraMatrix, fxi, fyi, cxi, cyi);
  const std::vector<Eigen::Vector3f> cloud =
      ormo::com::get3DPoints(m_kf_depthMap, lastKeyFramePose, fxi, fyi, cxi, cyi);
  // The host sized its arrays with the colour count: never write past it.
  const std::size_t count = std::min({cloud.size(), lastKeyFrameColors.size(), limit});
  for (std::size_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) points[3 * i + k] = cloud[i][k];
    const cv::Point3f& c = lastKeyFrameColors[i];
    colours[3 * i + 0] = static_cast<unsigned char>(static_cast<int>(c.z));
    colours[3 * i + 1] = static_cast<unsigned char>(static_cast<int>(c.y));
    colours[3 * i + 2] = static_cast<unsigned char>(static_cast<int>(c.x));
  }
}

void VelTracker::getCachedPointCloud(float* points, unsigned char* colours, std::size_t limit) const {
  if (!markerTracker) return;
  const std::vector<cv::Point3d>& cloud = markerTracker->m_markerWorldPoints;
  const std::vector<cv::Point3f>& cloudColours = markerTracker->m_markerColors;
  const std::size_t count = std::min(limit, cloud.size());
  for (std::size_t i = 0; i < count; ++i) {
    points[3 * i + 0] = static_cast<float>(cloud[i].x);
    points[3 * i + 1] = static_cast<float>(cloud[i].y);
    points[3 * i + 2] = static_cast<float>(cloud[i].z);
    // Image markers have no colours: their points are reported white.
    const cv::Point3f c = i < cloudColours.size() ? cloudColours[i] : cv::Point3f(255, 255, 255);
    colours[3 * i + 0] = static_cast<unsigned char>(static_cast<int>(c.x));
    colours[3 * i + 1] = static_cast<unsigned char>(static_cast<int>(c.y));
    colours[3 * i + 2] = static_cast<unsigned char>(static_cast<int>(c.z));
  }
}

float VelTracker::getDepthInfo(const std::array<float, 2>& pixel, int window) {
  const int x = static_cast<int>(std::lround(pixel[0]));
  const int y = static_cast<int>(std::lround(pixel[1]));
  if (m_kf_depthMap.empty() || x < 0 || y < 0 || x >= m_kf_depthMap.cols || y >= m_kf_depthMap.rows) {
    zarn::printLine("getDepthInfo: no keyframe depth at (", pixel[0], ", ", pixel[1], ")");
    return -1.0f;
  }
  if (window > 0) return ormo::com::getMedianDepth(m_kf_depthMap, x, y, window);
  return m_kf_depthMap.at<float>(y, x);
}

void VelTracker::setMarkerCenterDepth() {
  if (keyFrameCount > 5) markerCenterDepth = getDepthInfo(markerCenter, depthWindow);
}

void VelTracker::getOdometryCloudCenter(float* out) {
  if (keyFrameCount <= 5) {
    addEvent(evNoInput);
    return;
  }
  if (markerCenterDepth <= 0) markerCenterDepth = getDepthInfo(markerCenter, depthWindow);
  float fxi, fyi, cxi, cyi;
  ormo::com::getCamParameters(odometryCameraMatrix, fxi, fyi, cxi, cyi);
  const Eigen::Vector3f p =
      ormo::com::get3DPoint(markerCenterDepth, lastKeyFramePose, static_cast<int>(markerCenter[0]),
                            static_cast<int>(markerCenter[1]), fxi, fyi, cxi, cyi);
  for (int k = 0; k < 3; ++k) out[k] = p[k];
}

void VelTracker::validateFrame(cv::Mat& image) const {
  if (image.rows > frameHeight)
    cv::resize(image, image, cv::Size(static_cast<int>(frameWidth), static_cast<int>(frameHeight)), 0, 0,
               cv::INTER_LINEAR);
}

void VelTracker::getMeshVertices(float* vertices, float* indices, float* colours, const MeshCounts& limit) const {
  std::copy_n(meshVertices.begin(), std::min(meshVertices.size(), 3 * limit.vertices), vertices);
  std::copy_n(meshIndices.begin(), std::min(meshIndices.size(), limit.indices), indices);
  std::copy_n(meshColors.begin(), std::min(meshColors.size(), 3 * limit.colours), colours);
}

void VelTracker::getMeshVerticesSize(float* vertexCount, float* indexCount, float* colourCount) const {
  *vertexCount = static_cast<float>(meshVertexCount);
  *indexCount = static_cast<float>(meshIndexCount);
  *colourCount = static_cast<float>(meshColorCount);
}

VelTracker::MeshCounts VelTracker::getMeshCounts() const {
  MeshCounts counts;
  counts.vertices = static_cast<std::size_t>(std::max(0, meshVertexCount));
  counts.indices = static_cast<std::size_t>(std::max(0, meshIndexCount));
  counts.colours = static_cast<std::size_t>(std::max(0, meshColorCount));
  return counts;
}

void VelTracker::getLastKFPose(float* out) const { getPose(lastKeyFramePose, out); }

void VelTracker::getLastKeyFrameDepth() {
  std::vector<cv::Point3f> pixelColours;
  slam->getLastKFDepth(m_kf_depthMap, lastKeyFrameColors, pixelColours, lastKeyFramePose, lastKeyFrameImage);
}

void VelTracker::saveCloudMarker() {
  slam->saveCloudMarker();
  addEvent(evCloudMarkerSaved);
}

void VelTracker::savePointCloud(bool, bool, bool) { slam->saveCloudMarker(); }

}  // namespace ormo::slam

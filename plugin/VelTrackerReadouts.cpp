// Read-outs of the coordinator for the host: marker poses, rays, points,
// mesh arrays, and the saves.
#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "plugin/VelTracker.h"
#include "vision/com/BackProjection.h"
#include "vision/com/Medians.h"
#include "kestor/Console.h"

namespace ormo::slam {

// Hands tracking results to the host by writing them into arrays the caller owns. Some methods
// forward to triangulation, mesh or slam, while the depth-based ones turn pixels of the last
// keyframe's depth map into 3D points. That depth map, its colours and its pose are shared members
// which getLastKeyFrameDepth refreshes together. Depth-based points are given out only from the
// sixth keyframe on, and the array copies take a limit from the caller.
void VelTracker::getMarkerCenter(float* centre) const {
  centre[0] = markerCenter[0];
  centre[1] = markerCenter[1];
}

// The result is true on every call, so it does not tell the host whether a pose was available.
bool VelTracker::getMarkerPoseLastKeyFrame(float* odometryQuaternion, float* odometryPosition,
                                           float* markerQuaternion, float* markerPosition, float* scale) {
  triangulation.markerPose(odometryQuaternion, odometryPosition, markerQuaternion, markerPosition, scale);
  return true;
}

// A false result matters to the export layer: it then fetches the error text and passes it to the
// debug callback.
bool VelTracker::markerInMarkerSpaceAndCamInOdometrySpace(float* odometryPosition, float* rayPoint,
                                                          float* markerTranslationOut, float* odometryQuaternion,
                                                          float* markerQuaternion) {
  return triangulation.cameraAndRay(odometryPosition, rayPoint, markerTranslationOut, odometryQuaternion,
                                    markerQuaternion);
}

void VelTracker::getLastMarkerCenterAndPoseInMarkerSpace(double* centre, double* translation, double* quaternion) {
  triangulation.lastCentreAndPose(centre, translation, quaternion);
}

void VelTracker::getRays(double* centres, double* points, std::size_t limit) const {
  triangulation.copyRays(centres, points, limit);
}

// Keeps the same threshold as get3dPoints, so 5 keyframes report 0 and 6 report the colour count.
// Change both together.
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
    // Channels are written in reverse, so a colour of (10, 20, 30) is stored as 30, 20, 10.
    // getCachedPointCloud keeps the order instead.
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

// Rounds to the nearest pixel before the bounds check, so (10.5, 3.4) reads column 11, row 3, and
// an x of -0.4 still counts as column 0. Returns -1 when there is no depth map or the pixel lies
// outside it. A window of 0 or less reads the single pixel instead of a median.
float VelTracker::getDepthInfo(const std::array<float, 2>& pixel, int window) {
  const int x = static_cast<int>(std::lround(pixel[0]));
  const int y = static_cast<int>(std::lround(pixel[1]));
  if (m_kf_depthMap.empty() || x < 0 || y < 0 || x >= m_kf_depthMap.cols || y >= m_kf_depthMap.rows) {
    zarn::printLine("getDepthInfo: no keyframe depth at (", pixel[0], ", ", pixel[1], ")");
    return -1.0f;
  }
  if (window > 0) return ormo::com::getMedianDepth(m_kf_depthMap, x, y, window);
  // Mat::at takes the row first, hence y before x.
  return m_kf_depthMap.at<float>(y, x);
}

void VelTracker::setMarkerCenterDepth() {
  // With 5 keyframes or fewer the previous depth stays as it was.
  if (keyFrameCount > 5) markerCenterDepth = getDepthInfo(markerCenter, depthWindow);
}

void VelTracker::getOdometryCloudCenter(float* out) {
  if (keyFrameCount <= 5) {
    // out is left untouched here; the event is the only sign of it.
    addEvent(evNoInput);
    return;
  }
  // A positive depth is reused; zero or the -1 from a failed lookup makes the next call look
  // again.
  if (markerCenterDepth <= 0) markerCenterDepth = getDepthInfo(markerCenter, depthWindow);
  float fxi, fyi, cxi, cyi;
  ormo::com::getCamParameters(odometryCameraMatrix, fxi, fyi, cxi, cyi);
  const Eigen::Vector3f p =
      ormo::com::get3DPoint(markerCenterDepth, lastKeyFramePose, static_cast<int>(markerCenter[0]),
                            static_cast<int>(markerCenter[1]), fxi, fyi, cxi, cyi);
  for (int k = 0; k < 3; ++k) out[k] = p[k];
}

void VelTracker::validateFrame(cv::Mat& image) const {
  // Only the height decides: a frame that is wide but not too tall passes unchanged. When it does
  // resize, both sides are set, so the aspect ratio may change, and image gets a new buffer that
  // other views of the old pixels do not see.
  if (image.rows > frameHeight)
    cv::resize(image, image, cv::Size(static_cast<int>(frameWidth), static_cast<int>(frameHeight)), 0, 0,
               cv::INTER_LINEAR);
}

void VelTracker::getMeshVertices(float* vertices, float* indices, float* colours, const MeshCounts& limit) const {
  mesh.copyTo(vertices, indices, colours, limit);
}

// Counts travel as floats, which hold whole numbers exactly up to 16,777,216.
void VelTracker::getMeshVerticesSize(float* vertexCount, float* indexCount, float* colourCount) const {
  const MeshCounts counts = mesh.counts();
  *vertexCount = static_cast<float>(counts.vertices);
  *indexCount = static_cast<float>(counts.indices);
  *colourCount = static_cast<float>(counts.colours);
}

void VelTracker::getLastKFPose(float* out) const { getPose(lastKeyFramePose, out); }

void VelTracker::getLastKeyFrameDepth() {
  // Needed only to complete the call; its contents are dropped on return.
  std::vector<cv::Point3f> pixelColours;
  slam->getLastKFDepth(m_kf_depthMap, lastKeyFrameColors, pixelColours, lastKeyFramePose, lastKeyFrameImage);
}

void VelTracker::saveCloudMarker() {
  if (slam->saveCloudMarker()) addEvent(evCloudMarkerSaved);
}

// Ignores its three flags and, unlike saveCloudMarker, raises no event when the save succeeds.
void VelTracker::savePointCloud(bool, bool, bool) { slam->saveCloudMarker(); }

}  // namespace ormo::slam

// The coordinator's frame road: odometry step, marker bookkeeping, mesh copy
// and the events handed to the host.
#include <algorithm>
#include <chrono>

#include <opencv2/imgproc.hpp>

#include "plugin/VelTracker.h"
#include "kestor/NativePlugin.h"
#include "slam/Settings.h"

namespace ormo::slam {

void VelTracker::addEvent(int code) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  events.push_back(code);
}

void VelTracker::copyEvents(int* out) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  // The host's array holds kMaxEventsPerFrame codes; the rest wait for the next frame.
  const std::size_t count = std::min<std::size_t>(events.size(), kestor::kMaxEventsPerFrame);
  if (out) std::copy_n(events.begin(), count, out);
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count));
}

void VelTracker::getPose(const Sophus::Sim3Group<float>& pose, float* out) {
  const Eigen::Vector3f t = pose.translation();
  const Eigen::Quaternionf q = pose.quaternion();
  out[0] = t.x();
  out[1] = t.y();
  out[2] = t.z();
  out[3] = q.x();
  out[4] = q.y();
  out[5] = q.z();
  out[6] = q.w();
}

bool VelTracker::getLastFramePose(float* out) {
  if (velan::doSlam && keyFrameCount < 1) return false;
  slam->getCurrentPose(currentPose);
  getPose(currentPose, out);
  return true;
}

void VelTracker::getRT(float* out, bool) {
  std::shared_lock<std::shared_mutex> lock(poseLock);
  getLastFramePose(out);
}

void VelTracker::updateKFSize() { keyFrameCount = slam->getKeyFrameSize(); }

bool VelTracker::isFutureThreadReady(const std::future<bool>& future, bool started) {
  if (!started) return true;
  if (!future.valid()) return true;
  return future.wait_for(std::chrono::nanoseconds(1)) == std::future_status::ready;
}

bool VelTracker::isMarkerFound() {
  std::shared_lock<std::shared_mutex> lock(foundLock);
  return markerFound;
}

void VelTracker::setMarkerFound(bool flag) {
  std::unique_lock<std::shared_mutex> lock(foundLock);
  markerFound = flag;
}

bool VelTracker::trackMarker(cv::Mat& image, float* pose, int* eventsOut, int, const float* prior) {
  currentFrame = image.clone();
  collectMarkerSearch();
  const bool resetRunning = odometryResetStarted && !isFutureThreadReady(odometryReset, odometryResetStarted);
  if (!resetRunning) mainThreadOdometry(prior);

  if (odometryOk) {
    getRT(poseRecord.data(), false);
    std::copy(poseRecord.begin(), poseRecord.end(), pose);
    if (isMarkerFound()) {
      setMarkerPoseLastKeyFrame();
      if (!triangulationResult) {
        lastMarkerTranslation = markerTranslation.clone();
        updateRay(detectionPose);
      }
    }
  } else {
    if (isMarkerFound()) {
      const float identity[7] = {0, 0, 0, 0, 0, 0, 1};
      std::copy(std::begin(identity), std::end(identity), pose);
      const std::array<float, 4> q = getQuaternionFromMat(markerRotation);
      for (int i = 0; i < 3; ++i) markerPoseRecord[i] = static_cast<float>(markerTranslation.at<double>(i));
      std::copy(q.begin(), q.end(), markerPoseRecord.begin() + 3);
      markerPoseRecord[7] = 1.0f;
      lastMarkerTranslation = markerTranslation.clone();
      updateRay(detectionPose);
    }
    addEvent(evOdometryLost);
  }
  if (debug) drawOverlay(image);
  copyEvents(eventsOut);
  setMarkerFound(false);
  triangulationResult = false;
  return odometryOk;
}

cv::Mat VelTracker::chooseOdometryImage() const {
  if (!resizeOdometry || resizeRatio == 1) return currentFrame.clone();
  if (currentFrame.cols > odometryWidth && currentFrame.rows > odometryHeight) {
    cv::Mat reduced;
    cv::resize(currentFrame, reduced, cv::Size(odometryWidth, odometryHeight), 0, 0, cv::INTER_LINEAR);
    return reduced;
  }
  return cv::Mat();
}

void VelTracker::mainThreadOdometry(const float* prior) {
  if (currentFrame.empty()) return;
  const int previousKeyFrameCount = keyFrameCount;
  cv::Mat image = chooseOdometryImage();
  if (image.empty()) return;

  const Eigen::Quaterniond orientation(prior[3], prior[0], prior[1], prior[2]);
  odometryOk = skipOdometry ? false : slam->Loop(image, orientation);

  if (odometryOk) {
    ++frameCounter;
    updateKFSize();
    if (keyFrameCount > previousKeyFrameCount) {
      addEvent(evNewKeyFrame);
      newKeyFrame = true;
      if (keyFrameCount > 5) getLastKeyFrameDepth();
    }
    if (markerTrackingEnabled && markerSearchIdle() && markerAdded) {
      Sophus::Sim3Group<float> pose;
      slam->getCurrentPose(pose);
      startMarkerSearch(pose);
      if (markerPoseType == 2 && frameCounter % triangulationPeriod == 0) {
        triangulationResult = odometryTriangulationThreadLoop(newKeyFrame);
        newKeyFrame = false;
      }
    }
  } else {
    if (!slam->isInitialized) {
      odometryReset = std::async(std::launch::async, [this] { return resetOdometrySystem(); });
      odometryResetStarted = true;
    }
    if (markerTrackingEnabled && markerSearchIdle() && markerAdded &&
        markerPoseType == 2)
      startMarkerSearch(Sophus::Sim3Group<float>());
  }
  copyMesh();
}

void VelTracker::copyMesh() {
  int vertices = 0, indices = 0, colours = 0;
  if (!slam->getMeshVerticesSize(vertices, indices, colours)) return;
  meshVertexCount = vertices;
  meshIndexCount = indices;
  meshColorCount = colours;
  meshVertices.assign(3 * static_cast<std::size_t>(std::max(0, vertices)), 0.0f);
  meshIndices.assign(static_cast<std::size_t>(std::max(0, indices)), 0.0f);
  meshColors.assign(3 * static_cast<std::size_t>(std::max(0, colours)), 0.0f);
  if (slam->getMeshVertices(meshVertices.data(), meshIndices.data(), meshColors.data())) addEvent(evMeshUpdated);
}

}  // namespace ormo::slam

// The coordinator's frame road: odometry step, marker bookkeeping, mesh copy
// and the events handed to the host.
#include <algorithm>
#include <chrono>

#include <opencv2/imgproc.hpp>

#include "plugin/VelTracker.h"
#include "slam/Settings.h"

namespace ormo::slam {

// Slot order comes from the kPose constants, with the quaternion written x, y, z, w. There is no
// slot for the scale: Sophus keeps the scale of a Sim3 in the length of its quaternion, so the
// four values need not form a unit quaternion.
void VelTracker::getPose(const Sophus::Sim3Group<float>& pose, float* out) {
  const Eigen::Vector3f t = pose.translation();
  const Eigen::Quaternionf q = pose.quaternion();
  out[kestor::kPoseX] = t.x();
  out[kestor::kPoseY] = t.y();
  out[kestor::kPoseZ] = t.z();
  out[kestor::kPoseQx] = q.x();
  out[kestor::kPoseQy] = q.y();
  out[kestor::kPoseQz] = q.z();
  out[kestor::kPoseQw] = q.w();
}

// With SLAM on and no keyframe counted yet it returns false and leaves out untouched. getRT drops
// that result, so poseRecord then keeps its previous content, which starts as the identity pose.
bool VelTracker::getLastFramePose(float* out) {
  if (velan::doSlam && keyFrameCount < 1) return false;
  slam->getCurrentPose(currentPose);
  getPose(currentPose, out);
  return true;
}

// The flag takes no part.
void VelTracker::getRT(float* out, bool) { getLastFramePose(out); }

void VelTracker::updateKFSize() { keyFrameCount = slam->getKeyFrameSize(); }

// A task that was never started, or a future without a state, counts as ready. Otherwise this
// polls for one nanosecond, so the frame thread never waits for the task to end.
bool VelTracker::isFutureThreadReady(const std::future<bool>& future, bool started) {
  if (!started) return true;
  if (!future.valid()) return true;
  return future.wait_for(std::chrono::nanoseconds(1)) == std::future_status::ready;
}

bool VelTracker::trackMarker(cv::Mat& image, float* pose, int* eventsOut, int, const float* prior) {
  // Odometry and marker search work from this copy, so the overlay drawn into the host's image
  // later never reaches them.
  currentFrame = image.clone();
  // Collected before the odometry step, so that a sighting finished since the last frame can take
  // part in this frame's triangulation.
  collectMarkerSearch();
  const bool resetRunning = odometryResetStarted && !isFutureThreadReady(odometryReset, odometryResetStarted);
  if (!resetRunning) mainThreadOdometry(prior);

  if (odometryOk) {
    getRT(poseRecord.data(), false);
    std::copy(poseRecord.begin(), poseRecord.end(), pose);
    if (isMarkerFound()) {
      setMarkerPoseLastKeyFrame();
      if (!triangulationResult) triangulation.recordRay(sighting(detectionPose));
    }
  } else {
    // On a lost frame the host's pose is overwritten with the identity only when a marker was
    // collected; without one the array is not written at all.
    if (isMarkerFound()) {
      const float identity[kestor::kPoseRecordFloats] = {0, 0, 0, 0, 0, 0, 1};
      std::copy(std::begin(identity), std::end(identity), pose);
      const MarkerTriangulation::Observation seen = sighting(detectionPose);
      triangulation.recordLostFrame(seen);
      triangulation.recordRay(seen);
    }
    addEvent(evOdometryLost);
  }
  // Drawing has to come before the two flags below are cleared, because the overlay reports both.
  // Clearing them limits a sighting to the single frame that collected it.
  if (overlay.isEnabled()) drawOverlay(image);
  copyEvents(eventsOut);
  setMarkerFound(false);
  triangulationResult = false;
  return odometryOk;
}

void VelTracker::drawOverlay(cv::Mat& image) {
  DebugOverlay::FrameState frame;
  frame.tracked = odometryOk;
  frame.markerFound = isMarkerFound();
  frame.triangulated = triangulationResult;
  frame.keyFrameCount = keyFrameCount;
  frame.markerAdded = markerAdded;
  const MeshCounts counts = mesh.counts();
  frame.meshVertices = counts.vertices;
  frame.meshIndices = counts.indices;
  frame.meshColours = counts.colours;
  frame.fx = slam->getFx();
  frame.fy = slam->getFy();
  frame.cx = slam->getCx();
  frame.cy = slam->getCy();
  frame.width = slam->getWidth();
  frame.height = slam->getHeight();
  if (frame.markerFound && !markerRotation.empty()) {
    frame.markerRotation = markerRotation.clone();
    frame.markerTranslation = markerTranslation.clone();
    frame.markerQuaternion = getQuaternionFromMat(markerRotation);
  }
  frame.markerCamera = markerCameraMatrix;
  frame.markerCentre = cv::Point3f(markerCenter3D[0], markerCenter3D[1], markerCenter3D[2]);
  frame.matchedPointCount = markerWorldPoints.size();
  overlay.draw(image, frame);
}

// With a 320 x 240 odometry size and a ratio other than 1, a 640 x 480 frame is reduced. A 640 x
// 240 frame is not, since both sides must be strictly larger, and the empty image returned makes
// mainThreadOdometry skip the frame.
cv::Mat VelTracker::chooseOdometryImage() const {
  if (!resizeOdometry || resizeRatio == 1) return currentFrame.clone();
  if (currentFrame.cols > odometryWidth && currentFrame.rows > odometryHeight) {
    cv::Mat reduced;
    cv::resize(currentFrame, reduced, cv::Size(odometryWidth, odometryHeight), 0, 0, cv::INTER_LINEAR);
    return reduced;
  }
  return cv::Mat();
}

void VelTracker::matchCameraToFrame(const cv::Mat& odometryImage) {
  cv::Size2f described;
  switch (intrinsicsImage) {
    case IntrinsicsImage::EngineImage:
      return;  // the facade's own intrinsics describe the engine's image
    case IntrinsicsImage::Frame:
      // A 1280 x 720 frame with a divisor of 2 gives a described image of 640 x 360.
      described = cv::Size2f(static_cast<float>(currentFrame.cols) / intrinsicsFrameDivisor,
                             static_cast<float>(currentFrame.rows) / intrinsicsFrameDivisor);
      break;
    case IntrinsicsImage::OdometryImage:
      described = cv::Size2f(static_cast<float>(odometryImage.cols), static_cast<float>(odometryImage.rows));
      break;
  }
  // Only the first frame (or one of another size) changes it; the engine is
  // rebuilt then, and the frame initialises the new one.
  slam->setCameraImageSize(described);
}

void VelTracker::mainThreadOdometry(const float* prior) {
  if (currentFrame.empty()) return;
  const int previousKeyFrameCount = keyFrameCount;
  cv::Mat image = chooseOdometryImage();
  if (image.empty()) return;
  matchCameraToFrame(image);

  // Eigen's constructor takes w first, while prior holds x, y, z, w.
  const Eigen::Quaterniond orientation(prior[3], prior[0], prior[1], prior[2]);
  odometryOk = skipOdometry ? false : slam->Loop(image, orientation);

  if (odometryOk) {
    ++frameCounter;
    updateKFSize();
    if (keyFrameCount > previousKeyFrameCount) {
      addEvent(evNewKeyFrame);
      newKeyFrame = true;
      // Same threshold as the affine fit, which reads this depth copy and gives up at five
      // keyframes or fewer.
      if (keyFrameCount > 5) getLastKeyFrameDepth();
    }
    if (markerTrackingEnabled && markerSearch.idle() && markerAdded) {
      // The pose travels with the searched frame and returns as detectionPose, since the result
      // may be collected several frames later, when the camera has moved on.
      Sophus::Sim3Group<float> pose;
      slam->getCurrentPose(pose);
      startMarkerSearch(pose);
      if (markerPoseType == 2 && frameCounter % triangulationPeriod == 0) {
        // Runs only in frames that also start a search. newKeyFrame stays set until a step has
        // consumed it, so a keyframe arriving while a search is busy is not forgotten.
        triangulationResult = odometryTriangulationThreadLoop(newKeyFrame);
        newKeyFrame = false;
      }
    }
  } else {
    if (!slam->isInitialized) {
      odometryReset = std::async(std::launch::async, [this] { return resetOdometrySystem(); });
      odometryResetStarted = true;
#ifdef KESTOR_PACED_FRAMES
      // The tests' paced plug-in: the rebuild ends before the frame returns,
      // so the same frames skip the engine whatever the machine's load.
      odometryReset.wait();
#endif
    }
    // There is no odometry pose to attach here, so the search gets the identity.
    if (markerTrackingEnabled && markerSearch.idle() && markerAdded && markerPoseType == 2)
      startMarkerSearch(Sophus::Sim3Group<float>());
  }
  copyMesh();
}

void VelTracker::copyMesh() {
  if (mesh.refreshFrom(*slam)) addEvent(evMeshUpdated);
}

}  // namespace ormo::slam

// The debug overlay the frame road draws into the host's frame while debug is on.
//
// Colours are given in the image's channel order (blue, green, red), so on
// the host's RGB frames "red" shows as blue, exactly as the overlay always drew.
#include <opencv2/imgproc.hpp>

#include "plugin/VelTracker.h"
#include "vision/com/PoseMatrices.h"
#include "vision/zarn/Drawing.h"

namespace ormo::slam {

namespace {

// Draws debug text, status circles and marker geometry directly into the frame it is given.
// drawOverlay picks a layout from two states, whether odometry is running and whether a marker is
// found. When one is found it passes the geometry to drawMarkerOverlay, whose flag selects the
// style for working or failed odometry. The marker pose is the state shared under poseLock, so it
// is copied out before any drawing.
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kGreen(0, 255, 0);

void statusCircle(cv::Mat& image, cv::Point centre, const cv::Scalar& colour) {
  cv::circle(image, centre, 20, colour, cv::FILLED, cv::LINE_8);
}

std::string frameSize(const cv::Mat& image) {
  return "Tracking on: " + std::to_string(image.cols) + " x " + std::to_string(image.rows);
}

}  // namespace

void VelTracker::drawOverlay(cv::Mat& image) {
  if (image.empty()) return;
  // Asked once, so the text and the geometry chosen below agree on the answer for this frame.
  const bool found = isMarkerFound();
  if (odometryOk) {
    zarn::ImagePutText(image,
                       " KF size: " + std::to_string(keyFrameCount) + " markerAdded: " +
                           std::to_string(markerAdded ? 1 : 0) + " mesh size: " + std::to_string(meshVertexCount) +
                           " indices size: " + std::to_string(meshIndexCount),
                       12, 1.0, kRed);
    zarn::ImagePutText(image,
                       "m_lastKeyframeKeypoints: " + std::to_string(m_lastKeyframeKeypoints->size()) +
                           " color size: " + std::to_string(meshColorCount),
                       13, 1.0, kRed);
    std::ostringstream camera;
    camera << "MappingThread: fx: " << slam->getFx() << " cx: " << slam->getCx() << " fy: " << slam->getFy()
           << " cy: " << slam->getCy() << " h: " << slam->getHeight() << " w: " << slam->getWidth();
    zarn::ImagePutText(image, camera.str(), 15, 1.0, kRed);
    if (found) {
      // Must come before drawMarkerOverlay: its green circle at y 170 and this one at y 200 both
      // have radius 20, so they overlap between 180 and 190 and the later one shows there.
      if (!triangulationResult) statusCircle(image, cv::Point(40, 200), kWhite);
      drawMarkerOverlay(image, false);
    } else {
      zarn::drawKeyPoints(image, *m_lastKeyframeKeypoints);
    }
    // Leaving here keeps the "No marker found" text for frames without working odometry.
    return;
  }
  if (found) {
    drawMarkerOverlay(image, true);
  } else {
    zarn::ImagePutText(image, "No marker found", 8, 1.0, kRed);
    zarn::ImagePutText(image, frameSize(image), 10, 1.0, kRed);
  }
}

void VelTracker::drawMarkerOverlay(cv::Mat& image, bool lost) {
  cv::Mat R, t;
  {
    std::shared_lock<std::shared_mutex> lock(poseLock);
    // Assigning a cv::Mat shares its pixels, so clone is what lets the lock go before the slow
    // drawing starts.
    R = markerRotation.clone();
    t = markerTranslation.clone();
  }
  // Without a pose nothing is drawn, not even the green circle or the keypoints.
  if (R.empty() || t.empty()) return;
  const cv::Mat P = ormo::com::buildProjectionMatrix(R, t, markerCameraMatrix);
  const float size = largeOverlay ? 1.0f : 0.05f;
  const cv::Point3f centre(markerCenter3D[0], markerCenter3D[1], markerCenter3D[2]);
  zarn::draw3DCube(image, P, size, centre, lost ? kRed : kBlack);
  zarn::drawCoordinateSystem(image, P, size, centre);
  const std::string normalCount = " #normal->" + std::to_string(markerWorldPoints.size());
  if (lost) {
    const std::array<float, 4> q = getQuaternionFromMat(R);
    std::ostringstream quaternion;
    quaternion << "Quaternion x: " << q[0] << " : " << q[1] << " : " << q[2] << " :" << q[3];
    zarn::ImagePutText(image, quaternion.str(), 8, 1.0, kRed);
    zarn::ImagePutText(image, frameSize(image), 10, 1.0, kRed);
    statusCircle(image, cv::Point(40, 170), kGreen);
    zarn::ImagePutText(image, normalCount, 12, 1.0, kRed);
  } else {
    zarn::ImagePutText(image, frameSize(image), 1, 1.0, kBlack);
    statusCircle(image, cv::Point(40, 170), kGreen);
    // Passes 16 where the other branch passes 12, because drawOverlay has already used 12, 13 and
    // 15 for its own lines.
    zarn::ImagePutText(image, normalCount, 16, 1.0, kRed);
    zarn::drawKeyPoints(image, *m_lastKeyframeKeypoints);
  }
}

}  // namespace ormo::slam

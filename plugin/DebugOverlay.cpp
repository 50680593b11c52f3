/*
 * Draws one frame's debug state into the image, choosing the content from two flags, tracked and
 * markerFound. draw writes the status text and hands a found marker to drawMarker, whose lost
 * argument is the opposite of tracked. From the object itself the drawing reads only the size flag
 * and the stored keypoints; the rest comes with FrameState.
 */
#include "plugin/DebugOverlay.h"

#include <array>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "vision/com/PoseMatrices.h"
#include "vision/zarn/Drawing.h"

namespace ormo::slam {

namespace {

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

// Does not look at the enabled flag, so that choice stays with the caller through isEnabled.
void DebugOverlay::draw(cv::Mat& image, const FrameState& frame) const {
  if (image.empty()) return;
  if (frame.tracked) {
    zarn::ImagePutText(image,
                       " KF size: " + std::to_string(frame.keyFrameCount) + " markerAdded: " +
                           std::to_string(frame.markerAdded ? 1 : 0) + " mesh size: " +
                           std::to_string(frame.meshVertices) + " indices size: " + std::to_string(frame.meshIndices),
                       12, 1.0, kRed);
    zarn::ImagePutText(image,
                       "m_lastKeyframeKeypoints: " + std::to_string(keypoints.size()) +
                           " color size: " + std::to_string(frame.meshColours),
                       13, 1.0, kRed);
    std::ostringstream camera;
    camera << "MappingThread: fx: " << frame.fx << " cx: " << frame.cx << " fy: " << frame.fy << " cy: " << frame.cy
           << " h: " << frame.height << " w: " << frame.width;
    zarn::ImagePutText(image, camera.str(), 15, 1.0, kRed);
    if (frame.markerFound) {
      // Drawn before drawMarker on purpose of overlap: the centres are 30 pixels apart and each
      // radius is 20, so the green circle at (40, 170) covers the top of this white one.
      if (!frame.triangulated) statusCircle(image, cv::Point(40, 200), kWhite);
      drawMarker(image, frame, false);
    } else {
      // Needed only without a marker, because drawMarker ends by drawing the same keypoints when
      // tracking runs.
      zarn::drawKeyPoints(image, keypoints);
    }
    return;
  }
  if (frame.markerFound) {
    drawMarker(image, frame, true);
  } else {
    zarn::ImagePutText(image, "No marker found", 8, 1.0, kRed);
    zarn::ImagePutText(image, frameSize(image), 10, 1.0, kRed);
  }
}

void DebugOverlay::drawMarker(cv::Mat& image, const FrameState& frame, bool lost) const {
  // Without a pose there is nothing to project, so the whole marker part is left out, its text,
  // green circle and keypoints included.
  if (frame.markerRotation.empty() || frame.markerTranslation.empty()) return;
  const cv::Mat P = ormo::com::buildProjectionMatrix(frame.markerRotation, frame.markerTranslation, frame.markerCamera);
  const float size = large ? 1.0f : 0.05f;
  // The cube's colour tells the two states apart: kRed for a marker seen without tracking, kBlack
  // for one seen while tracking runs.
  zarn::draw3DCube(image, P, size, frame.markerCentre, lost ? kRed : kBlack);
  zarn::drawCoordinateSystem(image, P, size, frame.markerCentre);
  const std::string normalCount = " #normal->" + std::to_string(frame.matchedPointCount);
  if (lost) {
    const std::array<float, 4>& q = frame.markerQuaternion;
    std::ostringstream quaternion;
    quaternion << "Quaternion x: " << q[0] << " : " << q[1] << " : " << q[2] << " :" << q[3];
    zarn::ImagePutText(image, quaternion.str(), 8, 1.0, kRed);
    zarn::ImagePutText(image, frameSize(image), 10, 1.0, kRed);
    statusCircle(image, cv::Point(40, 170), kGreen);
    zarn::ImagePutText(image, normalCount, 12, 1.0, kRed);
  } else {
    zarn::ImagePutText(image, frameSize(image), 1, 1.0, kBlack);
    statusCircle(image, cv::Point(40, 170), kGreen);
    zarn::ImagePutText(image, normalCount, 16, 1.0, kRed);
    zarn::drawKeyPoints(image, keypoints);
  }
}

}  // namespace ormo::slam

// Marker management of the coordinator.
//
// This build has no marker matcher yet: marker loads are refused with a
// console line and no search ever starts, so every marker read-out reports
// its empty defaults.
#include "plugin/VelTracker.h"
#include "vision/zarn/Console.h"

namespace ormo::slam {

void VelTracker::addMarker(cv::Mat image) {
  zarn::printLine("addMarker: marker tracking is not available in this build (", image.cols, " x ", image.rows,
                  " marker ignored)");
}

void VelTracker::addCloudMarker(const std::string& path, cv::Mat) {
  zarn::printLine("addCloudMarker: marker tracking is not available in this build (", path, " ignored)");
}

void VelTracker::getMarkerTrackerPts(std::vector<cv::Point2d>& imagePoints, std::vector<cv::Point3d>& worldPoints) {
  if (markerSearchStarted && !isFutureThreadReady(markerSearch, markerSearchStarted)) {
    zarn::printLine("VelTracker getMarkerTrackerPts >>> MarkerTrackerThread is locking the var");
    return;
  }
  imagePoints = markerImagePoints;
  worldPoints = markerWorldPoints;
}

void VelTracker::drawOverlay(cv::Mat&) {}

void VelTracker::get3dPoints(float*, unsigned char*) {}

void VelTracker::getCachedPointCloud(float*, unsigned char*) const {}

}  // namespace ormo::slam

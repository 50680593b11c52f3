// Marker management of the coordinator: loading image and cloud markers and
// the asynchronous marker search.
#include <filesystem>
#include <system_error>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "plugin/VelTracker.h"
#include "vision/com/FrameInfo.h"
#include "vision/com/PoseMatrices.h"
#include "kestor/Console.h"
#include "vision/zarn/Drawing.h"
#include "vision/zarn/Log.h"
#include "vision/track/MarkerTuning.h"

namespace ormo::slam {

namespace {
// Marker pictures are brought down to this smaller side before loading.
constexpr int kMarkerMaxSide = 500;
}  // namespace

void VelTracker::setupAkazeMatcher(match::AkazeMatcher& matcher, int octaves, int octaveLayers, float pyramidFactor,
                                   int pyramidLevels, bool crossCheck, float ratio, float clipLimit) {
  MarkerTuning tuning;
  tuning.octaves = octaves;
  tuning.octaveLayers = octaveLayers;
  tuning.pyramidFactor = pyramidFactor;
  tuning.pyramidLevels = pyramidLevels;
  tuning.crossCheck = crossCheck;
  tuning.ratio = ratio;
  tuning.claheClipLimit = static_cast<int>(clipLimit);
  applyMarkerTuning(matcher, tuning);
}

void VelTracker::setupSolver(PnPRANSACSolver& solver, float confidence, int iterations, float reprojectionError,
                             int method) {
  MarkerTuning tuning;
  tuning.inlierFiltering = solver.m_doInliersFiltering;
  tuning.confidence = confidence;
  tuning.iterations = iterations;
  tuning.reprojectionError = reprojectionError;
  tuning.pnpMethod = method;
  applyMarkerTuning(solver, tuning);
}

void VelTracker::installTunedMatcher() {
  auto matcher = cv::makePtr<match::AkazeMatcher>();
  applyMarkerTuning(*matcher, markerTuning);
  markerTracker->setMatcher(matcher);
}

void VelTracker::installTunedSolver() {
  auto solver = cv::makePtr<PnPRANSACSolver>();
  applyMarkerTuning(*solver, markerTuning);
  markerTracker->setPnPSolver(solver);
}

void VelTracker::addMarker(cv::Mat image) {
  const int smaller = std::min(image.cols, image.rows);
  if (smaller > kMarkerMaxSide) {
    zarn::printLine("Marker too large: ", image.cols, " x ", image.rows);
    const double factor = static_cast<double>(kMarkerMaxSide) / smaller;
    cv::resize(image, image,
               cv::Size(static_cast<int>(image.cols * factor), static_cast<int>(image.rows * factor)), 0, 0,
               cv::INTER_LINEAR);
    zarn::printLine("Marker rescaled: ", image.cols, " x ", image.rows);
  }
  if (needReset || markerAdded) resetMarkerTracker();
  initialRotation = cv::Mat::eye(3, 3, CV_64F);

  installTunedMatcher();
  markerTracker->m_useMultipleAngles = true;
  // A marker that yields no features is not a marker: it is not counted.
  if (!markerTracker->init(image, useClahe, initialRotation.clone())) {
    zarn::printLine("addMarker: the marker image gave no usable features; marker not added");
    return;
  }
  installTunedSolver();

  overlay.setLarge(false);
  ++markersAdded;
  markerAdded = true;
  addEvent(evMarkerAdded);
}

void VelTracker::addCloudMarker(const std::string& path, cv::Mat) {
  if (needReset || markerAdded) resetMarkerTracker();
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.substr(dot) != ".yaml") {
    zarn::warningMessage("jnimarker", "Can't load 3d cloud, Yaml file should be passed for adding a cloud marker");
    return;
  }
  // Only a regular file is opened: a FIFO or device would block the frame
  // road (or never end); the check itself never blocks.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    zarn::printLine("addCloudMarker: refused ", path, " (not a regular file)");
    return;
  }
  // A file that fails to load leaves no marker behind and is not counted.
  if (!markerTracker->init(path, cv::Mat())) return;

  installTunedMatcher();
  installTunedSolver();

  cv::Mat zero = cv::Mat::zeros(3, 1, CV_64F);
  cv::Rodrigues(zero, initialRotation);
  markerCenter3D = {markerTracker->m_cloudCenter.x, markerTracker->m_cloudCenter.y, markerTracker->m_cloudCenter.z};
  overlay.setLarge(false);
  ++markersAdded;
  markerAdded = true;
}

void VelTracker::saveCurrentPoseOdometry(const Sophus::Sim3Group<float>& pose, std::array<float, 7>& record) {
  getPose(pose, record.data());
}

void VelTracker::updateMarkerCenter(MarkerSearchResult& result) const {
  cv::Mat P = ormo::com::buildProjectionMatrix(result.rotation, result.translation, markerCameraMatrix);
  cv::Point2f centre(result.centre[0], result.centre[1]);
  cv::Point3f point(markerCenter3D[0], markerCenter3D[1], markerCenter3D[2]);
  zarn::getMarkerCenter(centre, P, 0.5f, result.radius, point);
  result.centre = {centre.x, centre.y};
}

// The search task. It works on its own copy of the frame and fills a result
// record of its own; nothing the frame thread reads is written here. Its
// "found" and "finished" events are raised when the frame thread takes the
// result over, so a host that sees "found" can read the new marker pose.
bool VelTracker::markerTrackerThread(cv::Mat frame, Sophus::Sim3Group<float> pose) {
  if (frame.empty()) {
    addEvent(evNoInput);
    return false;
  }
  addEvent(evMarkerSearchStarted);
  ormo::com::FrameInfo record(frame);
  record.id = -1;
  record.initP();
  record.hasPose = false;
  record.images.clear();
  if (useClahe)
    markerTracker->m_ptrFeatureMatcher->processOneFrameWithCLAHE(record, false);
  else
    markerTracker->m_ptrFeatureMatcher->processOneFrame(record, false);

  MarkerSearchResult result;
  result.searched = true;
  std::vector<cv::KeyPoint> matchedKeypoints;
  cv::Mat matchedDescriptors;
  result.found = markerTracker->trackFeatures(record.keypoints, record.descriptors, matchedKeypoints,
                                              matchedDescriptors, cv::Mat());
  if (result.found) {
    result.rotation = markerTracker->getR().clone();
    result.translation = markerTracker->getT().clone();
    result.imagePoints = markerTracker->getCurrentFrameImagePoints();
    result.worldPoints = markerTracker->getCurrentWorldPoints();
    result.centre = markerCenter;
    updateMarkerCenter(result);
    saveCurrentPoseOdometry(pose, result.detectionPoseRecord);
    result.detectionPose = pose;
    result.keypoints = matchedKeypoints;
  } else {
    result.keypoints = markerTracker->m_markerFrame->keypoints;
  }
  const bool found = result.found;
  markerSearch.publish(std::move(result));
  return found;
}

void VelTracker::startMarkerSearch(const Sophus::Sim3Group<float>& pose) {
  cv::Mat frame = currentFrame.clone();
  markerSearch.start([this, frame, pose] { return markerTrackerThread(frame, pose); });
}

void VelTracker::collectMarkerSearch() {
  std::optional<MarkerSearchResult> collected = markerSearch.collect();
  if (!collected) return;
  MarkerSearchResult& result = *collected;
  if (result.found) {
    markerRotation = result.rotation;
    markerTranslation = result.translation;
    markerImagePoints = std::move(result.imagePoints);
    markerWorldPoints = std::move(result.worldPoints);
    markerCenter = result.centre;
    markerRadius = result.radius;
    triangulation.setDetectionPoseRecord(result.detectionPoseRecord);
    detectionPose = result.detectionPose;
  }
  overlay.setKeypoints(std::move(result.keypoints));
  if (result.found) setMarkerFound(true);
  if (result.found) addEvent(evMarkerFound);
  if (result.searched) addEvent(evMarkerSearchFinished);
}

// The points of the last sighting the frame road collected. A running search
// writes only its own result record, never these copies (collectMarkerSearch
// fills them on the frame thread), so they are read also while the search
// that the same frame started is still running, as it nearly always is when
// the affine fit asks for them.
void VelTracker::getMarkerTrackerPts(std::vector<cv::Point2d>& imagePoints, std::vector<cv::Point3d>& worldPoints) {
  imagePoints = markerImagePoints;
  worldPoints = markerWorldPoints;
}

}  // namespace ormo::slam

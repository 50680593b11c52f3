// Coordinator state, construction, resets and configuration.
#include "plugin/VelTracker.h"

#include <cmath>

#include "kestor/Console.h"

namespace ormo::slam {

namespace {

cv::Mat cameraMatrix(double fx, double fy, double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
}

// Odometry sizes derived from a principal point snap to the nearest multiple
// of 16, the granularity the engine's pyramid needs: a calibrated principal
// point of 319.5 still means a 640 pixel wide image.
int roundToMultipleOf16(double value) { return static_cast<int>(std::lround(value / 16.0)) * 16; }

bool intrinsicsUsable(float fx, float fy, float cx, float cy, const char* caller) {
  for (float v : {fx, fy, cx, cy}) {
    if (!std::isfinite(v) || v <= 0.0f) {
      zarn::printLine(caller, ": refused intrinsics fx=", fx, " fy=", fy, " cx=", cx, " cy=", cy,
                      " (each must be finite and positive)");
      return false;
    }
  }
  return true;
}

}  // namespace

VelTracker::VelTracker()
    : markerCameraMatrix(cv::Mat::eye(3, 3, CV_64F)),
      markerDistortion(cv::Mat::zeros(1, 5, CV_64F)),
      odometryCameraMatrix(cv::Mat::eye(3, 3, CV_64F)),
      scaledCameraMatrix(cv::Mat::eye(3, 3, CV_64F)),
      m_lastKeyframeKeypoints(std::make_unique<std::vector<cv::KeyPoint>>()) {
  resetKestor();
  resetMarkerTracker();
  newKeyFrame = false;
  meshVertexCount = meshIndexCount = meshColorCount = 0;
}

VelTracker::~VelTracker() {
  waitForMarkerSearch();
  waitForOdometryReset();
  outputWrapper.reset();
  imageStream.reset();
  slam.reset();
  markerTracker.reset();
}

void VelTracker::waitForMarkerSearch() {
  if (markerSearchStarted && markerSearch.valid()) markerSearch.wait();
}

void VelTracker::waitForOdometryReset() {
  if (odometryResetStarted && odometryReset.valid()) odometryReset.wait();
}

void VelTracker::resetKestor() {
  // The engine-reset task works on the current facade: let it finish first.
  waitForOdometryReset();
  if (!hostOdometrySizeSet) {
    if (resizeOdometry) {
      odometryWidth = static_cast<int>(0.5 * frameWidth);
      odometryHeight = static_cast<int>(0.5 * frameHeight);
    } else {
      odometryWidth = 640;
      odometryHeight = 480;
    }
  }
  imageStream = std::make_unique<velan::InputImageStream>();
  outputWrapper = std::make_unique<velan::VelOutput3DWrapper>();
  std::unique_ptr<velan::LiveSLAMWrapper> previous = std::move(slam);
  slam = std::make_unique<velan::LiveSLAMWrapper>(imageStream.get(), outputWrapper.get(), odometryHeight,
                                                  odometryWidth, initialScannerMode, initialFacadeFlag);
  if (previous) carryOverHostSettings(*previous);
  previous.reset();
}

void VelTracker::carryOverHostSettings(velan::LiveSLAMWrapper& previous) {
  slam->setScannerPath(previous.getScannerFolder());
  slam->setScannerMode(previous.isScannerModeOn());
  if (hostIntrinsicsSet) {
    slam->resetCamMatrix(previous.getFx(), previous.getFy(), previous.getCx(), previous.getCy(),
                         previous.getScaleTracking(), previous.getCameraImageSize());
  }
  odometryWidth = slam->getWidth();
  odometryHeight = slam->getHeight();
}

void VelTracker::resetMarkerTracker() {
  waitForMarkerSearch();
  markerSearch = std::future<bool>();
  {
    std::unique_lock<std::shared_mutex> lock(poseLock);
    markerSearchResult = MarkerSearchResult();
  }
  markerTracker = std::make_shared<CloudTracker>(markerCameraMatrix.clone(), markerDistortion.clone());
  markerCenter3D = {0, 0, 0};
  setMarkerFound(false);
  needReset = false;
  markerSearchStarted = false;
  markerAdded = false;
  m_lastKeyframeKeypoints = std::make_unique<std::vector<cv::KeyPoint>>();
  markerTranslation = cv::Mat();
  markerRotation = cv::Mat();
  resetPreviousResults();
  addEvent(evMarkerTrackerReset);
}

void VelTracker::resetPreviousResults() {
  std::unique_lock<std::shared_mutex> lock(triangulationLock);
  rays.clear();
  observationPixels.clear();
  observationPoses.clear();
  lastMarkerTranslation = cv::Mat();
  poseRecord = {0, 0, 0, 0, 0, 0, 1};
  markerPoseRecord = {};
  detectionPoseRecord = {};
  detectionPose = Sophus::Sim3Group<float>();
  frameCounter = 0;
  errorText.clear();
  firstPose = Sophus::Sim3Group<float>();
  secondPose = Sophus::Sim3Group<float>();
  pendingKeyFrame = false;
  firstPoseFresh = false;
}

void VelTracker::resetTrackers() {
  resetKestor();
  resetMarkerTracker();
  addEvent(evTrackersReset);
}

bool VelTracker::resetOdometrySystem() {
  try {
    slam->resetAll();
    return true;
  } catch (const std::exception& e) {
    zarn::printLine("resetOdometrySystem: ", e.what());
    return false;
  }
}

void VelTracker::setMatCameraMatrix(const cv::Mat& K) {
  markerCameraMatrix = K;
  if (markerSearchStarted) {
    // The running search ends first; its result is still collected by the next frame.
    waitForMarkerSearch();
  }
  if (markerTracker) markerTracker->setIntrinsicMatrix(K.clone());
}

void VelTracker::setIntrinsic(float fx, float fy, float cx, float cy) {
  if (!intrinsicsUsable(fx, fy, cx, cy, "setIntrinsic")) return;
  addEvent(evIntrinsicsSet);
  setMatCameraMatrix(cameraMatrix(fx, fy, cx, cy));
  waitForOdometryReset();
  if (resizeOdometry) {
    slam->setImageSize(roundToMultipleOf16(cx), roundToMultipleOf16(cy));
    slam->resetSlamSystem(1, slam->isScannerModeOn());
    fx /= 2;
    fy /= 2;
    cx /= 2;
    cy /= 2;
    hostOdometrySizeSet = true;
  }
  odometryCameraMatrix = cameraMatrix(fx, fy, cx, cy);
  scaledCameraMatrix = cameraMatrix(fx / 2, fy / 2, cx / 2, cy / 2);
  // The intrinsics describe a 2cx x 2cy image, which the engine sees at its own size.
  slam->resetCamMatrix(fx, fy, cx, cy, 1, cv::Size2f(2 * cx, 2 * cy));
  hostIntrinsicsSet = true;
  odometryHeight = slam->getHeight();
  odometryWidth = slam->getWidth();
}

void VelTracker::setOdometryIntrinsic(float fx, float fy, float cx, float cy, int scale) {
  if (!intrinsicsUsable(fx, fy, cx, cy, "setOdometryIntrinsic")) return;
  if (scale == 0) scale = 1;
  zarn::printLine("scaleTracking: ", scale);
  zarn::printLine("c1: ", static_cast<int>(cx) * scale / 16, ", c2: ", static_cast<int>(cy) * scale / 16,
                  ", cx: ", cx, ", cy: ", cy);
  addEvent(evIntrinsicsSet);
  waitForOdometryReset();

  odometryHeight = roundToMultipleOf16(2.0 * cy);
  odometryWidth = roundToMultipleOf16(2.0 * cx);
  slam->setImageSize(odometryWidth, odometryHeight);
  slam->resetSlamSystem(scale, slam->isScannerModeOn());
  hostOdometrySizeSet = true;

  odometryCameraMatrix = cameraMatrix(fx, fy, cx, cy);
  scaledCameraMatrix = cameraMatrix(fx / scale, fy / scale, cx / scale, cy / scale);
  // The engine hands its camera and size to every scanner it makes.
  slam->resetCamMatrix(fx, fy, cx, cy, scale, cv::Size2f(2 * cx, 2 * cy));
  hostIntrinsicsSet = true;
  odometryHeight = slam->getHeight();
  odometryWidth = slam->getWidth();

  scaleTracking = scale;
  // At least 1: a principal point right of the frame's centre must not give a zero ratio.
  const int odometryFrameWidth = std::max(1, static_cast<int>(2 * cx));
  resizeRatio = std::max(1, static_cast<int>(frameWidth / odometryFrameWidth));
  depthScale = static_cast<double>(scale) * resizeRatio;
}

void VelTracker::setMarkerTrackerIntrinsic(float fx, float fy, float cx, float cy) {
  if (!intrinsicsUsable(fx, fy, cx, cy, "setMarkerTrackerIntrinsic")) return;
  addEvent(evIntrinsicsSet);
  setMatCameraMatrix(cameraMatrix(fx, fy, cx, cy));
  frameWidth = 2 * cx;
  frameHeight = 2 * cy;
}

void VelTracker::setOdometryHeightAndWidth(int width, int height) {
  waitForOdometryReset();
  odometryWidth = width;
  odometryHeight = height;
  slam->setImageSize(width, height);
  slam->resetSlamSystem(1, slam->isScannerModeOn());
  hostOdometrySizeSet = true;
}

void VelTracker::setMarkerTrackerHeightAndWidth(int width, int height) {
  frameWidth = static_cast<float>(width);
  frameHeight = static_cast<float>(height);
}

void VelTracker::enableSlam(bool on) {
  waitForOdometryReset();
  slam->enableSlam(on);
}

void VelTracker::setScannerMode(bool on) { slam->setScannerMode(on); }

void VelTracker::setScannerPath(const std::string& folder) { slam->setScannerPath(folder); }

void VelTracker::setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors) {
  slam->setBuildMeshSettings(build, multiTexturing, removeUnseenFaces, vertexColors);
}

}  // namespace ormo::slam

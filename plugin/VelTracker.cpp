// Coordinator state, construction, resets and configuration.
#include "plugin/VelTracker.h"

#include <cmath>

#include "kestor/Console.h"
#include "kestor/NativePlugin.h"

namespace ormo::slam {

namespace {

cv::Mat cameraMatrix(double fx, double fy, double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
}

// Odometry sizes derived from a principal point snap to the nearest multiple
// of 16, the granularity the engine's pyramid needs: a calibrated principal
// point of 319.5 still means a 640 pixel wide image. Only called with values
// checked by derivedSideUsable, so the rounding cannot overflow.
int roundToMultipleOf16(double value) { return static_cast<int>(std::lround(value / 16.0)) * 16; }

bool sideUsable(int side) { return side >= kestor::kMinImageSide && side <= kestor::kMaxImageSide; }

// A side derived from a principal point lies within the image bounds once rounded.
bool derivedSideUsable(double value) {
  return value >= 0 && value <= 2.0 * kestor::kMaxImageSide && sideUsable(roundToMultipleOf16(value));
}

bool intrinsicsUsable(float fx, float fy, float cx, float cy, const char* caller) {
  const auto positive = [](float v) { return std::isfinite(v) && v > 0.0f; };
  if (positive(fx) && positive(fy) && positive(cx) && positive(cy) && fx <= kestor::kMaxFocalLength &&
      fy <= kestor::kMaxFocalLength)
    return true;
  zarn::printLine(caller, ": refused intrinsics fx=", fx, " fy=", fy, " cx=", cx, " cy=", cy,
                  " (each must be finite and positive, focal lengths at most ", kestor::kMaxFocalLength, ")");
  return false;
}

// The image a principal point stands for (twice cx by twice cy) must fit the image bounds.
bool principalPointUsable(float cx, float cy, const char* caller) {
  if (derivedSideUsable(2.0 * cx) && derivedSideUsable(2.0 * cy)) return true;
  zarn::printLine(caller, ": refused principal point cx=", cx, " cy=", cy, " (twice each must lie within ",
                  kestor::kMinImageSide, " to ", kestor::kMaxImageSide, " pixels)");
  return false;
}

}  // namespace

VelTracker::VelTracker()
    : markerCameraMatrix(cv::Mat::eye(3, 3, CV_64F)),
      markerDistortion(cv::Mat::zeros(1, 5, CV_64F)),
      odometryCameraMatrix(cv::Mat::eye(3, 3, CV_64F)),
      scaledCameraMatrix(cv::Mat::eye(3, 3, CV_64F)) {
  resetKestor();
  resetMarkerTracker();
  newKeyFrame = false;
}

// The marker search and the engine reset end before the engine and the
// marker tracker they use go.
VelTracker::~VelTracker() {
  markerSearch.wait();
  waitForOdometryReset();
  outputWrapper.reset();
  imageStream.reset();
  slam.reset();
  markerTracker.reset();
}

void VelTracker::waitForOdometryReset() {
  if (odometryResetStarted && odometryReset.valid()) odometryReset.wait();
}

void VelTracker::resetKestor() {
  // The engine-reset task works on the current facade: let it finish first.
  waitForOdometryReset();
  int width = odometryWidth, height = odometryHeight;
  if (!hostOdometrySizeSet) {
    if (resizeOdometry) {
      width = static_cast<int>(0.5 * frameWidth);
      height = static_cast<int>(0.5 * frameHeight);
    } else {
      width = 640;
      height = 480;
    }
  }
  // The new facade is complete, with the host's settings, before the
  // previous one goes: a rebuild that fails keeps the previous engine.
  auto stream = std::make_unique<velan::InputImageStream>();
  auto output = std::make_unique<velan::VelOutput3DWrapper>();
  std::unique_ptr<velan::LiveSLAMWrapper> fresh;
  try {
    fresh = std::make_unique<velan::LiveSLAMWrapper>(stream.get(), output.get(), height, width, initialScannerMode,
                                                     initialFacadeFlag);
    if (slam) carryOverHostSettings(*fresh, *slam);
  } catch (const std::exception& e) {
    if (!slam) throw;  // nothing to keep: the coordinator cannot be built
    zarn::printLine("resetKestor: the engine rebuild failed (", e.what(), "); the previous engine stays");
    return;
  }
  imageStream = std::move(stream);
  outputWrapper = std::move(output);
  slam = std::move(fresh);
  odometryWidth = slam->getWidth();
  odometryHeight = slam->getHeight();
}

void VelTracker::carryOverHostSettings(velan::LiveSLAMWrapper& fresh, velan::LiveSLAMWrapper& previous) {
  fresh.setScannerPath(previous.getScannerFolder());
  fresh.setScannerMode(previous.isScannerModeOn());
  fresh.setReconstructionVoxelSettings(previous.getVoxelSettings());
  if (hostIntrinsicsSet) {
    fresh.resetCamMatrix(previous.getFx(), previous.getFy(), previous.getCx(), previous.getCy(),
                         previous.getScaleTracking(), previous.getCameraImageSize());
  }
}

void VelTracker::resetMarkerTracker() {
  markerSearch.reset();
  markerTracker = std::make_shared<CloudTracker>(markerCameraMatrix.clone(), markerDistortion.clone());
  markerCenter3D = {0, 0, 0};
  setMarkerFound(false);
  needReset = false;
  markerAdded = false;
  overlay.setKeypoints({});
  markerTranslation = cv::Mat();
  markerRotation = cv::Mat();
  resetPreviousResults();
  addEvent(evMarkerTrackerReset);
}

void VelTracker::resetPreviousResults() {
  triangulation.reset();
  poseRecord = {0, 0, 0, 0, 0, 0, 1};
  detectionPose = Sophus::Sim3Group<float>();
  frameCounter = 0;
  errorText.clear();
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
  // The running search ends first; its result is still collected by the next frame.
  markerSearch.wait();
  if (markerTracker) markerTracker->setIntrinsicMatrix(K.clone());
}

void VelTracker::setIntrinsic(float fx, float fy, float cx, float cy) {
  if (!intrinsicsUsable(fx, fy, cx, cy, "setIntrinsic") || !principalPointUsable(cx, cy, "setIntrinsic")) return;
  // With resizing the odometry image is cx by cy: it too must fit the bounds.
  if (resizeOdometry && !(derivedSideUsable(cx) && derivedSideUsable(cy))) {
    zarn::printLine("setIntrinsic: refused principal point cx=", cx, " cy=", cy, " (with odometry resizing each must lie within ",
                    kestor::kMinImageSide, " to ", kestor::kMaxImageSide, " pixels)");
    return;
  }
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
  // The intrinsics describe the host's frame (halved with resizing). Until a
  // frame shows its size, the image they stand for is 2cx x 2cy.
  slam->resetCamMatrix(fx, fy, cx, cy, 1, cv::Size2f(2 * cx, 2 * cy));
  hostIntrinsicsSet = true;
  intrinsicsImage = IntrinsicsImage::Frame;
  intrinsicsFrameDivisor = resizeOdometry ? 2.0f : 1.0f;
  odometryHeight = slam->getHeight();
  odometryWidth = slam->getWidth();
}

void VelTracker::setOdometryIntrinsic(float fx, float fy, float cx, float cy, int scale) {
  if (!intrinsicsUsable(fx, fy, cx, cy, "setOdometryIntrinsic") ||
      !principalPointUsable(cx, cy, "setOdometryIntrinsic"))
    return;
  if (scale == 0) scale = 1;
  if (scale < kestor::kMinTrackingScale || scale > kestor::kMaxTrackingScale) {
    zarn::printLine("setOdometryIntrinsic: refused tracking scale ", scale, " (it must lie within ",
                    kestor::kMinTrackingScale, " to ", kestor::kMaxTrackingScale, ", 0 standing for 1)");
    return;
  }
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
  intrinsicsImage = IntrinsicsImage::OdometryImage;
  odometryHeight = slam->getHeight();
  odometryWidth = slam->getWidth();

  scaleTracking = scale;
  // At least 1: a principal point right of the frame's centre must not give a zero ratio.
  const int odometryFrameWidth = std::max(1, static_cast<int>(2 * cx));
  resizeRatio = std::max(1, static_cast<int>(frameWidth / odometryFrameWidth));
  depthScale = static_cast<double>(scale) * resizeRatio;
}

void VelTracker::setMarkerTrackerIntrinsic(float fx, float fy, float cx, float cy) {
  if (!intrinsicsUsable(fx, fy, cx, cy, "setMarkerTrackerIntrinsic") ||
      !principalPointUsable(cx, cy, "setMarkerTrackerIntrinsic"))
    return;
  addEvent(evIntrinsicsSet);
  setMatCameraMatrix(cameraMatrix(fx, fy, cx, cy));
  frameWidth = 2 * cx;
  frameHeight = 2 * cy;
}

void VelTracker::setOdometryHeightAndWidth(int width, int height) {
  if (!sideUsable(width) || !sideUsable(height)) {
    zarn::printLine("setOdometryHeightAndWidth: refused odometry size ", width, " x ", height, " (each side within ",
                    kestor::kMinImageSide, " to ", kestor::kMaxImageSide, " pixels)");
    return;
  }
  waitForOdometryReset();
  odometryWidth = width;
  odometryHeight = height;
  slam->setImageSize(width, height);
  slam->resetSlamSystem(1, slam->isScannerModeOn());
  hostOdometrySizeSet = true;
}

void VelTracker::setMarkerTrackerHeightAndWidth(int width, int height) {
  if (!sideUsable(width) || !sideUsable(height)) {
    zarn::printLine("setMarkerTrackerHeightAndWidth: refused frame size ", width, " x ", height);
    return;
  }
  frameWidth = static_cast<float>(width);
  frameHeight = static_cast<float>(height);
}

void VelTracker::enableSlam(bool on) {
  waitForOdometryReset();
  slam->enableSlam(on);
}

void VelTracker::setScannerMode(bool on) { slam->setScannerMode(on); }

void VelTracker::setScannerPath(const std::string& folder) { slam->setScannerPath(folder); }

void VelTracker::setReconstructionVoxelSettings(const ormo::com::VoxelSettings& settings) {
  if (settings.divisions < 1 || settings.divisions > kestor::kMaxVoxelDivisions || settings.minPoints < 0 ||
      !std::isfinite(settings.value)) {
    zarn::printLine("setReconstructionVoxelSettings: refused divisions=", settings.divisions,
                    " minimum points=", settings.minPoints, " value=", settings.value,
                    " (divisions must lie within 1 to ", kestor::kMaxVoxelDivisions,
                    ", the minimum points at 0 or more, the value finite)");
    return;
  }
  slam->setReconstructionVoxelSettings(settings);
}

void VelTracker::setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors) {
  slam->setBuildMeshSettings(build, multiTexturing, removeUnseenFaces, vertexColors);
}

}  // namespace ormo::slam

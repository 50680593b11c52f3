/*
 * Routes camera frames and setting changes to one SLAM engine, which is replaced as a whole when
 * its camera, scale or SLAM switch changes. A frame runs from Loop or newImageCallback through
 * trackOrInitialise, where prepareFrame converts it and isInitialized picks randomInit or
 * trackFrame. Changes that need a new engine store the setting first and then reach buildEngine,
 * which reads the stored values and clears isInitialized, so the next usable frame starts the new
 * map. engineMutex is not recursive: a private helper must not call a public operation that locks
 * it.
 */
#include "slam/LiveSLAMWrapper.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "slam/frames/FrameGrey.h"
#include "slam/frames/FramePoseStruct.h"
#include "slam/Settings.h"
#include "slam/scanner/VelScanner.h"
#include "kestor/Console.h"

namespace velan {

namespace {

// Both sides positive multiples of 16: an image needs pixels in both directions.
bool isValidEngineSize(int width, int height) {
  // Zero and -16 leave no remainder by 16 either, so the sign needs its own test; 640 x 480
  // passes, 640 x 360 does not.
  return width % 16 == 0 && height % 16 == 0 && width > 0 && height > 0;
}

// A coordinate of an image scaled by `factor` the way cv::resize scales it
// (pixel centres at integer coordinates, image edges kept in place).
float scaledCoordinate(float coordinate, float factor) { return (coordinate + 0.5f) * factor - 0.5f; }

// A camera's frames do not wait for the engine's threads. The tests' paced
// copy of the plug-in (KESTOR_PACED_FRAMES, never shipped) makes every frame
// wait until the threads have done its work, so that a test's figures are
// those of a machine fast enough for all of it, however busy the machine is.
#ifdef KESTOR_PACED_FRAMES
constexpr bool kPacedFrames = true;
#else
constexpr bool kPacedFrames = false;
#endif

}  // namespace

LiveSLAMWrapper::LiveSLAMWrapper(InputImageStream*, Output3DWrapper*, int h, int w, bool scanner, bool) {
  std::lock_guard<std::mutex> lock(engineMutex);
  if (isValidEngineSize(w, h)) {
    width = w;
    height = h;
  }
  // Set before the rebuild because engineCamera divides by them. Taking the engine's size makes
  // both factors 1, so the default intrinsics go in unscaled.
  cameraImageWidth = static_cast<float>(width);
  cameraImageHeight = static_cast<float>(height);
  scannerMode = scanner ? 1 : 0;
  zarn::printLine("Start reset SLAM");
  rebuildWithScale(scaleTracking, scanner);
  frameCounter = 0;
}

LiveSLAMWrapper::~LiveSLAMWrapper() {
  // Waits for an operation in progress, or a lent handle, to give the lock back before the engine
  // goes.
  std::lock_guard<std::mutex> lock(engineMutex);
  slamSystem.reset();
}

void LiveSLAMWrapper::setImageSize(int newWidth, int newHeight) {
  std::lock_guard<std::mutex> lock(engineMutex);
  if (isValidEngineSize(newWidth, newHeight)) {
    width = newWidth;
    height = newHeight;
  } else {
    width = 640;
    height = 480;
  }
}

bool LiveSLAMWrapper::Loop(cv::Mat& image, Eigen::Quaternion<double> prior) {
  std::lock_guard<std::mutex> lock(engineMutex);
  if (fullResetRequested) {
    // This facade keeps no image stream, so after a requested reset the
    // frame at hand initialises the new engine instead of being dropped.
    rebuildAll();
    // Cleared only after the rebuild: if building throws, the request stands and the next Loop
    // tries again.
    fullResetRequested = false;
  }
  return trackOrInitialise(image, Timestamp::now(), prior);
}

bool LiveSLAMWrapper::newImageCallback(cv::Mat& image, Timestamp timestamp, Eigen::Quaternion<double> prior) {
  std::lock_guard<std::mutex> lock(engineMutex);
  return trackOrInitialise(image, timestamp, prior);
}

bool LiveSLAMWrapper::prepareFrame(const cv::Mat& image, cv::Mat& grey, cv::Mat& colour) const {
  // The engine's own size: after a rebuild that failed, the settings may ask
  // for another one than the engine that stayed runs at.
  const int width = slamSystem->getWidth();
  const int height = slamSystem->getHeight();
  if (image.channels() > 1)
    greyFromColour(image, grey);
  else
    grey = image;
  // The engine reads one byte per pixel, so a single-channel 16-bit image is refused here; a zero
  // focal length would give a camera that cannot project.
  if (grey.elemSize() != 1 || fx == 0 || fy == 0) return false;
  // Compares pixel counts, not sides: for a 640 x 480 engine (307200 pixels) a 480 x 640 frame
  // passes and is resized below, while 320 x 240 (76800) is refused.
  if (grey.total() < static_cast<size_t>(width) * static_cast<size_t>(height)) return false;

  colour = image;
  if (grey.cols != width || grey.rows != height) {
    // The engine reads width x height pixels row after row: a frame of another
    // size is brought to the engine's size rather than read as a scrambled buffer.
    cv::resize(grey, grey, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    // The resize gives colour its own buffer, so the caller's image keeps its pixels and size; the
    // channel count stays the one trackOrInitialise read from the image.
    cv::resize(image, colour, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  }
  // A cut-out of a larger image has gaps between its rows. Cloning packs them, as the engine gets
  // a bare data pointer without a row stride.
  if (!grey.isContinuous()) grey = grey.clone();
  if (!colour.isContinuous()) colour = colour.clone();
  return true;
}

bool LiveSLAMWrapper::trackOrInitialise(cv::Mat& image, Timestamp timestamp, Eigen::Quaternion<double> prior) {
  ++frameCounter;
  if (image.empty()) return false;
  const int channels = image.channels();
  cv::Mat grey, colour;
  if (!prepareFrame(image, grey, colour)) return false;

  if (!isInitialized) {
    resetEngineScanner();
    lostFramesInARow = 0;
    slamSystem->randomInit(grey.data, colour.data, timestamp.toSec(), 1, channels, prior);
    isInitialized = true;
    return false;
  }
  if (!slamSystem || grey.data[0] == 0 || colour.data[0] == 0) return false;
  const bool tracked = slamSystem->trackFrame(grey.data, colour.data, static_cast<unsigned int>(frameCounter),
                                              kPacedFrames, timestamp.toSec(), channels, prior);
  if (kPacedFrames) slamSystem->waitUntilSettled();
  // With relocalisation possible, 150 lost frames in a row leave isInitialized set and the 151st
  // clears it. Without it the first lost frame does, since the || stops before the count. The next
  // usable frame then goes to randomInit.
  if (tracked) {
    lostFramesInARow = 0;
  } else if (!slamSystem->canRelocalize() || ++lostFramesInARow > kRelocalizationFrameLimit) {
    lostFramesInARow = 0;
    isInitialized = false;
  }
  return tracked;
}

Eigen::Matrix3f LiveSLAMWrapper::engineCamera() const {
  const float sx = static_cast<float>(width) / cameraImageWidth;
  const float sy = static_cast<float>(height) / cameraImageHeight;
  Eigen::Matrix3f K;
  K << fx * sx, 0, scaledCoordinate(cx, sx), 0, fy * sy, scaledCoordinate(cy, sy), 0, 0, 1;
  return K;
}

void LiveSLAMWrapper::buildEngine(bool scannerFlag) {
  // The new engine exists before the old one is destroyed; when building it
  // fails, the old one stays.
  auto engine = std::make_unique<SlamSystem>(width, height, engineCamera(), doSlam.load(), scaleTracking, scannerFlag);
  // The assignment destroys the old engine and what the host had set on it, so folder and voxel
  // settings are handed over again from the facade's copies.
  slamSystem = std::move(engine);
  // Every engine keeps the host's scanner folder, whatever the scanner mode.
  slamSystem->setScannerPath(scannerFolder);
  slamSystem->setVoxelSettings(voxelSettings);
  if (scannerFlag) resetEngineScanner();
  // Not reached when the SlamSystem constructor throws: the old engine then keeps its initialised
  // state and goes on tracking.
  isInitialized = false;
}

void LiveSLAMWrapper::rebuildWithScale(int scale, bool scannerFlag) {
  scaleTracking = scale == 0 ? 1 : scale;
  buildEngine(scannerFlag);
}

void LiveSLAMWrapper::rebuildAll() {
  buildEngine(scannerMode != 0);
  frameCounter = 0;
}

// The folder follows the reset, so the scanner ends up with the host's folder whatever the reset
// does to its own.
void LiveSLAMWrapper::resetEngineScanner() {
  slamSystem->resetScanner();
  slamSystem->setScannerPath(scannerFolder);
}

void LiveSLAMWrapper::resetAll() {
  std::lock_guard<std::mutex> lock(engineMutex);
  rebuildAll();
}

void LiveSLAMWrapper::resetSlamSystem(int scale, bool scannerFlag) {
  std::lock_guard<std::mutex> lock(engineMutex);
  // The flag applies to this engine alone: scannerMode is not changed, so the next resetAll or
  // resetCamMatrix builds with the stored mode again.
  rebuildWithScale(scale, scannerFlag);
}

// Both resetCamMatrix forms end here with the lock held. An empty size stands for the stored
// engine size, which makes the scale factors 1. The camera values are stored before the rebuild
// because engineCamera reads them then.
void LiveSLAMWrapper::setIntrinsics(float newFx, float newFy, float newCx, float newCy, int scale,
                                    cv::Size2f imageSize) {
  fx = newFx;
  fy = newFy;
  cx = newCx;
  cy = newCy;
  const bool sized = imageSize.width > 0 && imageSize.height > 0;
  cameraImageWidth = sized ? imageSize.width : static_cast<float>(width);
  cameraImageHeight = sized ? imageSize.height : static_cast<float>(height);
  rebuildWithScale(scale, scannerMode != 0);
}

void LiveSLAMWrapper::resetCamMatrix(float newFx, float newFy, float newCx, float newCy, int scale) {
  std::lock_guard<std::mutex> lock(engineMutex);
  setIntrinsics(newFx, newFy, newCx, newCy, scale, cv::Size2f());
}

void LiveSLAMWrapper::resetCamMatrix(float newFx, float newFy, float newCx, float newCy, int scale,
                                     cv::Size2f imageSize) {
  std::lock_guard<std::mutex> lock(engineMutex);
  setIntrinsics(newFx, newFy, newCx, newCy, scale, imageSize);
}

bool LiveSLAMWrapper::setCameraImageSize(cv::Size2f imageSize) {
  std::lock_guard<std::mutex> lock(engineMutex);
  // Written as a negation so that NaN, which fails both comparisons, is refused too.
  if (!(imageSize.width > 0 && imageSize.height > 0)) return false;
  // The same size again returns without a rebuild, so a caller may report it with every frame and
  // keep its map.
  if (imageSize.width == cameraImageWidth && imageSize.height == cameraImageHeight) return false;
  cameraImageWidth = imageSize.width;
  cameraImageHeight = imageSize.height;
  rebuildWithScale(scaleTracking, scannerMode != 0);
  return true;
}

void LiveSLAMWrapper::enableSlam(bool on) {
  std::lock_guard<std::mutex> lock(engineMutex);
  // Stored first because buildEngine passes it to the new engine. The rebuild comes even when the
  // value is unchanged, and the map built so far is lost with the old engine.
  doSlam = on;
  rebuildAll();
}

bool LiveSLAMWrapper::isSlamEnabled() const { return doSlam; }

// Only leaves a mark, without taking engineMutex: the next Loop does the rebuild on its own
// thread. newImageCallback does not look at the mark.
void LiveSLAMWrapper::requestReset() {
  fullResetRequested = true;
  resetSignal.notify_all();
}

void LiveSLAMWrapper::resetScanner() {
  std::lock_guard<std::mutex> lock(engineMutex);
  resetEngineScanner();
}

void LiveSLAMWrapper::setScannerMode(bool on) {
  std::lock_guard<std::mutex> lock(engineMutex);
  scannerMode = on ? 1 : 0;
  slamSystem->setScannerMode(on);
}

void LiveSLAMWrapper::setScannerPath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(engineMutex);
  slamSystem->setScannerPath(folder);
  scannerFolder = folder;
}

std::string LiveSLAMWrapper::getScannerPath() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->getScannerPath();
}

// Unlike the voxel settings, these flags are not stored in the facade, so buildEngine does not
// hand them to the next engine.
void LiveSLAMWrapper::setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces,
                                           bool vertexColors) {
  std::lock_guard<std::mutex> lock(engineMutex);
  slamSystem->setBuildMeshSettings(build, multiTexturing, removeUnseenFaces, vertexColors);
}

void LiveSLAMWrapper::setReconstructionVoxelSettings(const ormo::com::VoxelSettings& settings) {
  std::lock_guard<std::mutex> lock(engineMutex);
  voxelSettings = settings;
  slamSystem->setVoxelSettings(settings);
}

ormo::com::VoxelSettings LiveSLAMWrapper::getVoxelSettings() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->getVoxelSettings();
}

void LiveSLAMWrapper::getReconstructionVoxelSettings(float* out) const {
  std::lock_guard<std::mutex> lock(engineMutex);
  slamSystem->getReconstructionVoxelSettings(out);
}

bool LiveSLAMWrapper::saveCloudMarker() {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->saveCloudMarker();
}

bool LiveSLAMWrapper::getMeshVerticesSize(int& vertices, int& indices, int& colors) {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->getMeshVerticesSize(vertices, indices, colors);
}

bool LiveSLAMWrapper::getMeshVertices(float* vertices, float* indices, float* colors) {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->getMeshVertices(vertices, indices, colors);
}

// Hands over the three arrays within one hold of the lock. Between getMeshVerticesSize and
// getMeshVertices the lock is free, and a reset can come in between.
bool LiveSLAMWrapper::copyMesh(std::vector<float>& vertices, std::vector<float>& indices, std::vector<float>& colors) {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->copyMesh(vertices, indices, colors);
}

void LiveSLAMWrapper::getLastKFDepth(cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                                     std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose,
                                     cv::Mat& image) {
  std::lock_guard<std::mutex> lock(engineMutex);
  slamSystem->getLastKeyFrameDepth(depth, pointColors, pixelColors, pose, image);
}

void LiveSLAMWrapper::getCurrentPose(Sophus::Sim3Group<float>& pose) {
  std::lock_guard<std::mutex> lock(engineMutex);
  Sophus::Sim3Group<double> current;
  // With SLAM on, the last registered frame's pose, which follows the pose graph's results.
  const bool found = doSlam ? slamSystem->getLastRegisteredPose(current) : slamSystem->getCurrentPose(current);
  if (found) pose = current.cast<float>();
}

void LiveSLAMWrapper::getAllPoses(std::vector<Sophus::Sim3Group<float>>& poses) {
  std::lock_guard<std::mutex> lock(engineMutex);
  poses.clear();
  // The records belong to the engine's keyframe graph, so each pose is copied out while the lock
  // keeps the engine alive.
  for (FramePoseStruct* record : slamSystem->getAllPoses()) poses.push_back(record->getCamToWorld().cast<float>());
}

void LiveSLAMWrapper::finalize() {
  std::lock_guard<std::mutex> lock(engineMutex);
  slamSystem->finalize();
}

void LiveSLAMWrapper::getLastKeyFramePose(Sophus::Sim3Group<double>&) {}

void LiveSLAMWrapper::logCameraPose(const Sophus::SE3Group<double>&, double) {}

void LiveSLAMWrapper::getKeyframe(int index, cv::Mat& image) {
  std::lock_guard<std::mutex> lock(engineMutex);
  try {
    slamSystem->getKeyframe(index, image);
  } catch (const std::out_of_range&) {
    zarn::printLine("getKeyframe: no keyframe ", index);
  }
}

void LiveSLAMWrapper::getDataFromKeyframe(int index, cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                                          std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose) {
  std::lock_guard<std::mutex> lock(engineMutex);
  slamSystem->getInfosFromKeyframe(index, depth, pointColors, pixelColors, pose);
}

EngineHandle<scanner::VelScanner> LiveSLAMWrapper::getScannerPtr() {
  // A unique_lock, since ownership has to move into the handle: engineMutex stays locked after the
  // return until the handle ends. A facade call that locks it from the same thread before then
  // would wait for itself.
  std::unique_lock<std::mutex> lock(engineMutex);
  return slamSystem->holdScanner().withEngineLock(std::move(lock));
}

EngineHandle<Reconstructor> LiveSLAMWrapper::getReconstructorPtr() {
  std::unique_lock<std::mutex> lock(engineMutex);
  return slamSystem->holdReconstructor().withEngineLock(std::move(lock));
}

bool LiveSLAMWrapper::startReconstructionThread() {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->startReconstruction();
}

void LiveSLAMWrapper::setReconstructionParameters(int prepare, int samples, int depth, float scale,
                                                  float minNeighbours) {
  std::lock_guard<std::mutex> lock(engineMutex);
  slamSystem->setReconSettings(prepare, samples, depth, scale, minNeighbours);
}

void LiveSLAMWrapper::getReconstructionParameters(float* out) const {
  std::lock_guard<std::mutex> lock(engineMutex);
  slamSystem->getReconstructionParameters(out);
}

int LiveSLAMWrapper::getKeyFrameSize() {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->getKeyFrameGraphSize();
}

int LiveSLAMWrapper::getWidth() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->getWidth();
}

int LiveSLAMWrapper::getHeight() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->getHeight();
}

float LiveSLAMWrapper::getFx() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return fx;
}

float LiveSLAMWrapper::getFy() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return fy;
}

float LiveSLAMWrapper::getCx() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return cx;
}

float LiveSLAMWrapper::getCy() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return cy;
}

cv::Size2f LiveSLAMWrapper::getCameraImageSize() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return {cameraImageWidth, cameraImageHeight};
}

// Taken from the engine instead of calling engineCamera, whose inputs may already be ahead of the
// engine that runs.
Eigen::Matrix3f LiveSLAMWrapper::getEngineCamera() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return slamSystem->getK();
}

int LiveSLAMWrapper::getScaleTracking() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return scaleTracking;
}

// Frames since construction or the last rebuildAll; a change of intrinsics or scale does not
// restart the count.
int LiveSLAMWrapper::getFrameCounter() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return frameCounter;
}

bool LiveSLAMWrapper::isScannerModeOn() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return scannerMode != 0;
}

std::string LiveSLAMWrapper::getScannerFolder() const {
  std::lock_guard<std::mutex> lock(engineMutex);
  return scannerFolder;
}

}  // namespace velan

#include "slam/LiveSLAMWrapper.h"

#include <opencv2/imgproc.hpp>

#include "slam/FramePoseStruct.h"
#include "slam/Settings.h"
#include "kestor/Console.h"

namespace velan {

namespace {
bool isValidEngineSize(int width, int height) {
  return width % 16 == 0 && height % 16 == 0 && !(width == 0 && height == 0) && width >= 0 && height >= 0;
}
}  // namespace

LiveSLAMWrapper::LiveSLAMWrapper(InputImageStream*, Output3DWrapper*, int h, int w, bool scanner, bool) {
  setImageSize(w, h);
  scannerMode = scanner ? 1 : 0;
  zarn::printLine("Start reset SLAM");
  resetSlamSystem(scaleTracking, scanner);
  frameCounter = 0;
}

LiveSLAMWrapper::~LiveSLAMWrapper() {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  slamSystem.reset();
}

void LiveSLAMWrapper::setImageSize(int newWidth, int newHeight) {
  if (isValidEngineSize(newWidth, newHeight)) {
    width = newWidth;
    height = newHeight;
  } else {
    width = 640;
    height = 480;
  }
}

bool LiveSLAMWrapper::Loop(cv::Mat& image, Eigen::Quaternion<double> prior) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  if (fullResetRequested) {
    // This facade keeps no image stream, so after a requested reset the
    // frame at hand initialises the new engine instead of being dropped.
    resetAll();
    fullResetRequested = false;
  }
  return newImageCallback(image, Timestamp::now(), prior);
}

bool LiveSLAMWrapper::prepareFrame(const cv::Mat& image, cv::Mat& grey, cv::Mat& colour) const {
  if (image.channels() > 1)
    cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
  else
    grey = image;
  if (grey.elemSize() != 1 || fx == 0 || fy == 0) return false;
  if (grey.total() < static_cast<size_t>(width) * static_cast<size_t>(height)) return false;

  colour = image;
  if (grey.cols != width || grey.rows != height) {
    // The engine reads width x height pixels row after row: a frame of another
    // size is brought to the engine's size rather than read as a scrambled buffer.
    cv::resize(grey, grey, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::resize(image, colour, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  }
  if (!grey.isContinuous()) grey = grey.clone();
  if (!colour.isContinuous()) colour = colour.clone();
  return true;
}

bool LiveSLAMWrapper::newImageCallback(cv::Mat& image, Timestamp timestamp, Eigen::Quaternion<double> prior) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  ++frameCounter;
  if (image.empty()) return false;
  const int channels = image.channels();
  cv::Mat grey, colour;
  if (!prepareFrame(image, grey, colour)) return false;

  if (!isInitialized) {
    resetScanner();
    lostFramesInARow = 0;
    slamSystem->randomInit(grey.data, colour.data, timestamp.toSec(), 1, channels, prior);
    isInitialized = true;
    return false;
  }
  if (!slamSystem || grey.data[0] == 0 || colour.data[0] == 0) return false;
  const bool tracked = slamSystem->trackFrame(grey.data, colour.data, static_cast<unsigned int>(frameCounter), false,
                                              timestamp.toSec(), channels, prior);
  if (tracked) {
    lostFramesInARow = 0;
  } else if (!slamSystem->canRelocalize() || ++lostFramesInARow > kRelocalizationFrameLimit) {
    lostFramesInARow = 0;
    isInitialized = false;
  }
  return tracked;
}

void LiveSLAMWrapper::buildEngine(bool scannerFlag) {
  Eigen::Matrix3f K;
  K << fx, 0, cx, 0, fy, cy, 0, 0, 1;
  // The new engine exists before the old one is destroyed.
  auto engine = std::make_unique<SlamSystem>(width, height, K, doSlam.load(), scaleTracking, scannerFlag);
  slamSystem = std::move(engine);
  // Every engine keeps the host's scanner folder, whatever the scanner mode.
  slamSystem->setScannerPath(scannerFolder);
  if (scannerFlag) resetScanner();
  isInitialized = false;
}

void LiveSLAMWrapper::resetAll() {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  buildEngine(scannerMode != 0);
  frameCounter = 0;
}

void LiveSLAMWrapper::resetSlamSystem(int scale, bool scannerFlag) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  scaleTracking = scale == 0 ? 1 : scale;
  buildEngine(scannerFlag);
}

void LiveSLAMWrapper::resetCamMatrix(float newFx, float newFy, float newCx, float newCy, int scale) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  fx = newFx;
  fy = newFy;
  cx = newCx;
  cy = newCy;
  scaleTracking = scale == 0 ? 1 : scale;
  resetSlamSystem(scaleTracking, scannerMode != 0);
}

void LiveSLAMWrapper::enableSlam(bool on) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  doSlam = on;
  resetAll();
}

bool LiveSLAMWrapper::isSlamEnabled() const { return doSlam; }

void LiveSLAMWrapper::requestReset() {
  fullResetRequested = true;
  resetSignal.notify_all();
}

void LiveSLAMWrapper::resetScanner() {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  slamSystem->resetScanner();
  slamSystem->setScannerPath(scannerFolder);
}

void LiveSLAMWrapper::setScannerMode(bool on) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  scannerMode = on ? 1 : 0;
  slamSystem->setScannerMode(on);
}

void LiveSLAMWrapper::setScannerPath(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  slamSystem->setScannerPath(folder);
  scannerFolder = folder;
}

scanner::VelScanner* LiveSLAMWrapper::getScannerPtr() {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  return slamSystem->getScanner();
}

void LiveSLAMWrapper::setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces,
                                           bool vertexColors) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  slamSystem->setBuildMeshSettings(build, multiTexturing, removeUnseenFaces, vertexColors);
}

void LiveSLAMWrapper::saveCloudMarker() {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  slamSystem->saveCloudMarker();
}

bool LiveSLAMWrapper::getMeshVerticesSize(int& vertices, int& indices, int& colors) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  return slamSystem->getMeshVerticesSize(vertices, indices, colors);
}

bool LiveSLAMWrapper::getMeshVertices(float* vertices, float* indices, float* colors) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  return slamSystem->getMeshVertices(vertices, indices, colors);
}

void LiveSLAMWrapper::getLastKFDepth(cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                                     std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose,
                                     cv::Mat& image) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  slamSystem->getLastKeyFrameDepth(depth, pointColors, pixelColors, pose, image);
}

void LiveSLAMWrapper::getCurrentPose(Sophus::Sim3Group<float>& pose) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  if (doSlam) {
    // The last registered frame's pose, which follows the pose graph's results.
    const std::vector<FramePoseStruct*> poses = slamSystem->getAllPoses();
    if (!poses.empty()) pose = poses.back()->getCamToWorld().cast<float>();
    return;
  }
  Sophus::Sim3Group<double> current;
  if (slamSystem->getCurrentPose(current)) pose = current.cast<float>();
}

void LiveSLAMWrapper::getAllPoses(std::vector<FramePoseStruct*>& poses) {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  poses = slamSystem->getAllPoses();
}

void LiveSLAMWrapper::finalize() {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  slamSystem->finalize();
}

int LiveSLAMWrapper::getKeyFrameSize() {
  std::lock_guard<std::recursive_mutex> lock(slamSystemMutex);
  return slamSystem->getKeyFrameGraphSize();
}

}  // namespace velan

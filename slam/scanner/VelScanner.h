// Scanner of the engine: records the scanned keyframes in the scanner folder.
//
// This build carries the scanner's configuration (camera, frame size and
// folder), its build lock and the record of scanned keyframes the mesh build
// copies. scanKeyFrame keeps the keyframe's pose, back-projects its points
// into the record and the reconstruction's source cloud and rebuilds the
// record's visibility, but writes no files; the keyframe files and the
// cloud-marker file come with the scanning work and keep this interface.
#pragma once

#include <chrono>
#include <string>

#include <opencv2/core.hpp>

#include "slam/BinarySemaphore.h"
#include "vision/com/KeyFrameRAWData.h"
#include "vision/com/ReconstructionParameters.h"

class Reconstructor;

namespace velan::scanner {

class VelScanner {
 public:
  explicit VelScanner(cv::Mat cameraMatrix);

  void resetCameraIntrinsicMatrix(float fx, float fy, float cx, float cy);
  void setFrameSize(int width, int height);
  // The folder prefix of every scanner file. Empty until the host sets one;
  // with an empty folder the scanner writes nothing.
  void setScannerPath(const std::string& folder) { scannerPath = folder; }
  const std::string& getScannerPath() const { return scannerPath; }
  // Writes the cloud-marker file into the scanner folder; without a folder it does nothing.
  void saveCloudMarker();

  // Records one finished keyframe; false (printing "keyframe is empty") for
  // a keyframe without colour image. Runs on the engine's mapping thread.
  bool scanKeyFrame(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe, bool writeFiles);

  // Appends the keyframe's points (every pixel with depth > 0, back-projected
  // through its pose) and their colours to the record and, when there are
  // any, to the reconstruction's source cloud; counts the keyframe.
  void savePointCloudReconstruction(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe);
  // pointsCount and ptImgIdx (points x frames, 1 for the frame that added a
  // point, -1 elsewhere) from pointsPerFrame.
  void savePtImgIdx();

  // The record every mesh build copies.
  const ormo::com::ReconstructionParameters& getReconstructionParameters() const { return reconstructionParams; }

  int getFrameWidth() const { return frameWidth; }
  int getFrameHeight() const { return frameHeight; }
  const cv::Mat& getCameraMatrix() const { return cameraMatrix; }

  // The build lock, held for the whole of a mesh build: taken on the
  // mapping thread when a build starts and released by the build task (a
  // semaphore, so another thread may release it). Whoever holds it may also
  // read what the last build left.
  bool tryHoldBuildLock() { return reconstructionMutex.try_lock(); }
  bool tryHoldBuildLockFor(std::chrono::milliseconds timeout) { return reconstructionMutex.try_lock_for(timeout); }
  void releaseBuildLock() { reconstructionMutex.unlock(); }

 private:
  BinarySemaphore reconstructionMutex;
  std::string scannerPath;
  ormo::com::ReconstructionParameters reconstructionParams;
  int frameWidth = 640;
  int frameHeight = 480;
  cv::Mat cameraMatrix;
};

}  // namespace velan::scanner

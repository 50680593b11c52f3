// Scanner of the engine: records the scanned keyframes in the scanner folder.
//
// This build carries only the scanner's configuration (camera, frame size and
// folder); recording keyframes and the cloud-marker file come with the
// scanning work.
#pragma once

#include <string>

#include <opencv2/core.hpp>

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

  int getFrameWidth() const { return frameWidth; }
  int getFrameHeight() const { return frameHeight; }
  const cv::Mat& getCameraMatrix() const { return cameraMatrix; }

 private:
  std::string scannerPath;
  int frameWidth = 640;
  int frameHeight = 480;
  cv::Mat cameraMatrix;
};

}  // namespace velan::scanner

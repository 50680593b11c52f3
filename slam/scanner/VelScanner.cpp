#include "slam/scanner/VelScanner.h"

#include "vision/zarn/Console.h"

namespace velan::scanner {

VelScanner::VelScanner(cv::Mat matrix) : cameraMatrix(matrix) {
  resetCameraIntrinsicMatrix(static_cast<float>(matrix.at<double>(0, 0)), static_cast<float>(matrix.at<double>(1, 1)),
                             static_cast<float>(matrix.at<double>(0, 2)), static_cast<float>(matrix.at<double>(1, 2)));
}

void VelScanner::resetCameraIntrinsicMatrix(float fx, float fy, float cx, float cy) {
  cameraMatrix = (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
  frameWidth = static_cast<int>(2 * cx);
  frameHeight = static_cast<int>(2 * cy);
}

void VelScanner::setFrameSize(int width, int height) {
  frameWidth = width;
  frameHeight = height;
}

void VelScanner::saveCloudMarker() {
  if (scannerPath.empty()) {
    zarn::printLine("saveCloudMarker: no scanner folder set, nothing written");
    return;
  }
  zarn::printLine("saveCloudMarker: no scanned keyframes to save");
}

}  // namespace velan::scanner

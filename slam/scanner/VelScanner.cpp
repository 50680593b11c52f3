#include "slam/scanner/VelScanner.h"

#include "kestor/Console.h"

namespace velan::scanner {

VelScanner::VelScanner(cv::Mat matrix) : cameraMatrix(matrix) {
  resetCameraIntrinsicMatrix(static_cast<float>(matrix.at<double>(0, 0)), static_cast<float>(matrix.at<double>(1, 1)),
                             static_cast<float>(matrix.at<double>(0, 2)), static_cast<float>(matrix.at<double>(1, 2)));
}

void VelScanner::resetCameraIntrinsicMatrix(float fx, float fy, float cx, float cy) {
  cameraMatrix = (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
  reconstructionParams.setCamMatrix(fx, fy, cx, cy);
  reconstructionParams.framesCount = 0;
  frameWidth = static_cast<int>(2 * cx);
  frameHeight = static_cast<int>(2 * cy);
  reconstructionParams.width = frameWidth;
  reconstructionParams.height = frameHeight;
}

void VelScanner::setFrameSize(int width, int height) {
  frameWidth = width;
  frameHeight = height;
  reconstructionParams.width = width;
  reconstructionParams.height = height;
}

void VelScanner::saveCloudMarker() {
  if (scannerPath.empty()) {
    zarn::printLine("saveCloudMarker: no scanner folder set, nothing written");
    return;
  }
  zarn::printLine("saveCloudMarker: no scanned keyframes to save");
}

bool VelScanner::scanKeyFrame(Reconstructor*, const ormo::com::KeyFrameRAWData& keyframe, bool) {
  if (keyframe.rgb == nullptr || keyframe.rows <= 0 || keyframe.cols <= 0) {
    zarn::printLine("keyframe is empty");
    return false;
  }
  const Sophus::Sim3Group<float>& pose = keyframe.pose;
  cv::Mat translation = (cv::Mat_<double>(3, 1) << pose.translation().x(), pose.translation().y(),
                         pose.translation().z());
  const Eigen::Matrix3f R = pose.rotationMatrix();
  cv::Mat rotation(3, 3, CV_64F);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rotation.at<double>(r, c) = R(r, c);
  reconstructionParams.translations.push_back(translation);
  reconstructionParams.rotations.push_back(rotation);
  reconstructionParams.pointsPerFrame.push_back(0);
  ++reconstructionParams.framesCount;
  return true;
}

}  // namespace velan::scanner

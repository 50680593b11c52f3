#include "slam/scanner/VelScanner.h"

#include <algorithm>
#include <vector>

#include "Reconstruction/src/Reconstructor.h"
#include "kestor/Console.h"
#include "vision/com/BackProjection.h"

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

bool VelScanner::scanKeyFrame(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe, bool) {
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
  savePointCloudReconstruction(reconstructor, keyframe);
  savePtImgIdx();
  return true;
}

void VelScanner::savePointCloudReconstruction(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe) {
  const ormo::com::LensParameters& lens = keyframe.lens;
  const std::vector<Eigen::Matrix<float, 3, 1>> world =
      keyframe.depthMap.empty()
          ? std::vector<Eigen::Matrix<float, 3, 1>>()
          : ormo::com::get3DPoints(keyframe.depthMap, keyframe.pose, lens.fxi, lens.fyi, lens.cxi, lens.cyi);
  // One colour per accepted point, in the same row-major order as the points.
  const std::size_t n = std::min(world.size(), keyframe.pointColors.size());
  std::vector<cv::Point3f> points, colours;
  points.reserve(n);
  colours.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const cv::Point3f point(world[k].x(), world[k].y(), world[k].z());
    reconstructionParams.colors.push_back(keyframe.pointColors[k]);
    reconstructionParams.points.push_back(point);
    points.push_back(point);
    colours.push_back(keyframe.pointColors[k]);
  }
  if (n > 0 && reconstructor != nullptr) reconstructor->fillInRTree(points, colours);
  reconstructionParams.pointsPerFrame.push_back(static_cast<int>(n));
  ++reconstructionParams.framesCount;
}

void VelScanner::savePtImgIdx() {
  int total = 0;
  for (int count : reconstructionParams.pointsPerFrame) total += count;
  reconstructionParams.pointsCount = total;
  const int frames = static_cast<int>(reconstructionParams.pointsPerFrame.size());
  cv::Mat visibility(total, frames, CV_32F, cv::Scalar(-1));
  int row = 0;
  for (int j = 0; j < frames; ++j) {
    const int count = reconstructionParams.pointsPerFrame[static_cast<std::size_t>(j)];
    if (count > 0) visibility(cv::Rect(j, row, 1, count)).setTo(1);
    row += count;
  }
  reconstructionParams.ptImgIdx = visibility;
}

}  // namespace velan::scanner

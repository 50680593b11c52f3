// The hand-over of a finished keyframe from the SLAM engine to the scanner.
//
// The engine sets rows, cols and rgb from the keyframe and fills the rest from
// the keyframe's point extraction; the scanner back-projects depthMap itself
// (the record carries no 3D points).
#pragma once

#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>
#include <vector>

#include "vision/com/LensParameters.h"

namespace ormo {
namespace com {

struct KeyFrameRAWData {
  int rows;                 // image height at full resolution
  int cols;                 // image width
  LensParameters lens;      // inverse intrinsics of the level-0 camera
  float* rgb;               // rows x cols pixels of three floats, not owned
  cv::Mat depthMap;         // rows x cols float: depth of each accepted point, -1 elsewhere
  std::vector<cv::Point3_<float>> pointColors;  // one per positive depthMap pixel, row-major
  std::vector<cv::Point3_<float>> colors;       // colour of every pixel, row-major
  Sophus::Sim3Group<float> pose;                // camera-to-world pose of the keyframe
};

}  // namespace com
}  // namespace ormo

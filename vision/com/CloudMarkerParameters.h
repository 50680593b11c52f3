// The data of a cloud marker: per frame entry, the kept keypoints with their
// descriptor rows, one 3D point and one colour per keypoint.
//
// The scanner collects it from its keyframes and writes it as the cloud-marker
// file; the cloud tracker reads it back from that file. Entry k of the four
// lists of one frame describes the same marker point.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace ormo {
namespace com {

struct CloudMarkerParameters {
  int markerSize = 0;                                  // total number of kept points
  std::vector<cv::Mat> frameDescriptors;               // one matrix per entry, keypoint order
  std::vector<std::vector<cv::KeyPoint>> frameKeypoints;
  std::vector<std::vector<cv::Point3_<float>>> framePoints;
  std::vector<std::vector<cv::Point3_<float>>> frameColors;
};

}  // namespace com
}  // namespace ormo

// A small cloud marker with known points and colours, for files written by tests.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "vision/com/CloudMarkerParameters.h"

namespace kestor_test {

// `points` points (0.01 i, 0.02 i, 0.5), all coloured (10.7, 20.2, 200.9),
// with one keypoint and one random descriptor each.
inline ormo::com::CloudMarkerParameters smallCloudMarker(int points) {
  ormo::com::CloudMarkerParameters marker;
  marker.markerSize = points;
  std::vector<cv::Point3f> xyz, rgb;
  std::vector<cv::KeyPoint> keypoints;
  for (int i = 0; i < points; ++i) {
    xyz.emplace_back(0.01f * i, 0.02f * i, 0.5f);
    rgb.emplace_back(10.7f, 20.2f, 200.9f);
    keypoints.emplace_back(cv::Point2f(5.0f + i, 7.0f), 4.0f);
  }
  cv::Mat descriptors(points, 64, CV_32F);
  cv::RNG(4).fill(descriptors, cv::RNG::UNIFORM, -1.0, 1.0);
  marker.framePoints.push_back(xyz);
  marker.frameColors.push_back(rgb);
  marker.frameKeypoints.push_back(keypoints);
  marker.frameDescriptors.push_back(descriptors);
  return marker;
}

}  // namespace kestor_test

// Interface of the marker initializers: they turn a marker image into an
// analysed record and one marker-space point per keypoint.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "vision/com/FrameInfo.h"

namespace ormo {
namespace slam {

class ITrackerInitializer {
 public:
  virtual ~ITrackerInitializer() = default;

  // Analyses the marker image; false when it cannot.
  virtual bool init(cv::Mat& image) = 0;
  // The analysed marker image (keypoints and descriptors).
  virtual com::FrameInfo getCache() = 0;
  // The marker point of each keypoint of getCache(), same index.
  virtual std::vector<cv::Point3_<double>> getWorldPoints() = 0;
};

}  // namespace slam
}  // namespace ormo

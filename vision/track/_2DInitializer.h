// Initializer of planar image markers.
//
// Extracts the marker image's features with the matcher it was given and puts
// every keypoint on the marker plane z = 0, with the origin at the image centre
// (integer half width and height) and the longer image side spanning 1.0.
#pragma once

#include "vision/match/IMatcher.h"
#include "vision/track/ITrackerInitializer.h"

namespace ormo {
namespace slam {

class _2DInitializer : public ITrackerInitializer {
 public:
  // The initializer shares ownership of the matcher, so replacing the
  // tracker's matcher later cannot leave it with a dangling one.
  explicit _2DInitializer(cv::Ptr<match::IMatcher> matcher);

  // False without a matcher or with an empty image. Otherwise the cache becomes
  // a new record of the image (id 0) with the matcher's features (pyramid on),
  // and the world points become one marker point per keypoint. True also when
  // no keypoint was found.
  bool init(cv::Mat& image) override;
  com::FrameInfo getCache() override { return m_cache; }
  std::vector<cv::Point3_<double>> getWorldPoints() override { return m_worldPoints; }

  com::FrameInfo m_cache;
  std::vector<cv::Point3_<double>> m_worldPoints;
  cv::Ptr<match::IMatcher> m_ptrFeatureMatcher;
};

}  // namespace slam
}  // namespace ormo

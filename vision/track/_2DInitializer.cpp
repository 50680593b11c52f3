#include "vision/track/_2DInitializer.h"

#include <algorithm>
#include <utility>

namespace ormo {
namespace slam {

_2DInitializer::_2DInitializer(cv::Ptr<match::IMatcher> matcher)
    : m_ptrFeatureMatcher(std::move(matcher)) {}

bool _2DInitializer::init(cv::Mat& image) {
  if (!m_ptrFeatureMatcher || image.empty()) return false;
  m_cache = com::FrameInfo(image);
  m_cache.id = 0;
  m_ptrFeatureMatcher->processOneFrame(m_cache, true);

  // The world points describe the keypoints of the current cache only, so a
  // repeated init starts them afresh.
  m_worldPoints.clear();
  const double halfWidth = image.cols / 2;
  const double halfHeight = image.rows / 2;
  const double longerSide = std::max(image.cols, image.rows);
  m_worldPoints.reserve(m_cache.keypoints.size());
  for (const cv::KeyPoint& k : m_cache.keypoints)
    m_worldPoints.emplace_back((k.pt.x - halfWidth) / longerSide,
                               (k.pt.y - halfHeight) / longerSide, 0.0);
  return true;
}

}  // namespace slam
}  // namespace ormo

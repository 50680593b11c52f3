// ORB keypoints and descriptors matched by Hamming brute force: the default
// matcher of a marker tracker. Its creator calls initFeatureDetector,
// initDescriptorExtractor and initDescriptorMatcher after construction.
//
// Both ORB objects: 400 features, scale factor 1.2, 1 level, edge threshold
// 31, first level 0, WTA_K 2, FAST score, patch size 31, FAST threshold 20.
#pragma once

#include "vision/match/DescriptorFeatureMatcher.h"

namespace ormo {
namespace match {

class SLAMTrackerMatcher : public DescriptorFeatureMatcher {
 public:
  SLAMTrackerMatcher() = default;
  ~SLAMTrackerMatcher() override;

  bool initFeatureDetector() override;
  bool initDescriptorExtractor() override;
  bool initDescriptorMatcher() override;
};

}  // namespace match
}  // namespace ormo

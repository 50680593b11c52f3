// The two match operations of the matcher family.
//
// Both run a 2-nearest-neighbour search of the query descriptors among the
// train descriptors and accept the best neighbour b of a query row only when
//   1. its distance d0 is strictly below m_maxDistance,
//   2. the row has a second neighbour (distance d1),
//   3. d0 / d1 (single precision) is strictly below the ratio bound
//      (m_ratio for the keypoint form, the fixed 0.8 for the frame-record
//      form; 0/0 fails, so two equal nearest rows reject the query),
//   4. with m_crossCheck set, the backward search of b's train row passes
//      tests 1 to 3 and finds this query row as its best neighbour.
// The keypoint form returns matches in query order, the frame-record form
// sorted by ascending distance. With m_pruneWithF set the result is then
// pruned by a fundamental-matrix RANSAC. Empty descriptor sets give no match.
#pragma once

#include <vector>

#include "vision/match/MatcherBase.h"

namespace ormo {
namespace match {

class DescriptorFeatureMatcher : public MatcherBase {
 public:
  DescriptorFeatureMatcher();

  void match(com::FrameInfo& query, com::FrameInfo& train, std::vector<cv::DMatch>& matches) override;
  void match(const std::vector<cv::KeyPoint>& queryKeypoints, const cv::Mat& queryDescriptors,
             const cv::Mat& trainDescriptors, const std::vector<cv::KeyPoint>& trainKeypoints,
             std::vector<cv::DMatch>& matches) override;
  void processOneFrame(com::FrameInfo& frame, bool usePyramid) override;

  // Ratio bound of the frame-record form, whatever m_ratio holds.
  static constexpr double kFrameRecordRatio = 0.8;

 private:
  // Steps 1 to 5 above with the given ratio bound; returns the accepted matches.
  std::vector<cv::DMatch> ratioMatches(const cv::Mat& queryDescriptors, const cv::Mat& trainDescriptors,
                                       double ratio);
};

}  // namespace match
}  // namespace ormo

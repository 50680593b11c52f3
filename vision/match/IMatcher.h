// Root interface of the feature matchers.
//
// A matcher turns images into keypoints with descriptors and pairs two
// descriptor sets into filtered matches. Trackers, initializers and the
// coordinator hold matchers as cv::Ptr<IMatcher>; the operations appear here
// in one fixed order, which every derived class keeps (it overrides in place
// and adds no virtual operation of its own).
//
// Implementations: MatcherBase (shared settings and extraction), then
// DescriptorFeatureMatcher (the two match operations), then AkazeMatcher and
// SLAMTrackerMatcher.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/com/FrameInfo.h"
#include "vision/com/ImageScale.h"

namespace ormo {
namespace match {

// Matches between frames of a list, keyed by (query frame, train frame).
using FramePairMatches = std::map<std::pair<int, int>, std::vector<cv::DMatch>>;

class IMatcher {
 public:
  virtual ~IMatcher() = default;

  // Matches the query record's descriptors against the train record's.
  virtual void match(com::FrameInfo& query, com::FrameInfo& train, std::vector<cv::DMatch>& matches) = 0;
  // Matches query descriptors against train descriptors; the keypoint lists
  // are read only by the optional fundamental-matrix pruning.
  virtual void match(const std::vector<cv::KeyPoint>& queryKeypoints, const cv::Mat& queryDescriptors,
                     const cv::Mat& trainDescriptors, const std::vector<cv::KeyPoint>& trainKeypoints,
                     std::vector<cv::DMatch>& matches) = 0;

  // Fills the record's keypoints and descriptors from its image (grey, working
  // resolution, optional pyramid); does nothing when it already has keypoints.
  virtual void processOneFrame(com::FrameInfo& frame, bool usePyramid) = 0;
  // The same on a contrast-equalised (CLAHE) grey copy; appends on every call.
  virtual void processOneFrameWithCLAHE(com::FrameInfo& frame, bool usePyramid) = 0;
  // Replaces keypoints and descriptors with those of the image as given.
  virtual void extractKeyPointsWithDescriptors(const cv::Mat& image, cv::Mat& descriptors,
                                               std::vector<cv::KeyPoint>& keypoints) = 0;
  // Every pair i < j of the list, matched both ways.
  virtual FramePairMatches CrossMatch(std::vector<com::FrameInfo>& frames) = 0;
  // One reference frame against every other frame, both ways.
  virtual FramePairMatches matchOneToMany(std::vector<com::FrameInfo>& frames, int reference) = 0;
  // CLAHE extraction of one (synthetic) view, appended to the given containers.
  virtual void processFrameWithMultipleAngles(cv::Mat& image, bool usePyramid, std::vector<cv::KeyPoint>& keypoints,
                                              cv::Mat& descriptors) = 0;
  // Describes the record's existing keypoints, one descriptor row per keypoint.
  virtual void processOnlyDescriptors(com::FrameInfo& frame) = 0;
  // Matches two bare descriptor matrices (a as query).
  virtual void matchMats(cv::Mat queryDescriptors, cv::Mat trainDescriptors, std::vector<cv::DMatch>& matches) = 0;
  virtual void setScale(com::structImageScale scale) = 0;
  virtual com::structImageScale getScale() = 0;
  virtual bool initFeatureDetector() = 0;
  virtual bool initDescriptorExtractor() = 0;
  virtual bool initDescriptorMatcher() = 0;
  virtual com::structImageScale& getEnmScale() = 0;
  // Detector, extractor and matcher in this order; false at the first failure.
  virtual bool initializeMatcher() = 0;
};

}  // namespace match
}  // namespace ormo

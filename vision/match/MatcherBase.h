// Settings, OpenCV objects and extraction routines shared by every matcher.
//
// Owners configure a matcher once after construction by assigning the public
// m_ settings. The generic routines here detect with m_ptrDetector and
// describe with m_ptrExtractor; AkazeMatcher replaces them with its own AKAZE
// object. Images go through: grey conversion (RGB order, 3 or 4 channels), the
// working resolution (m_scale), optionally CLAHE, and optionally a scale
// pyramid whose keypoints are mapped back to the coordinates of the input.
//
// Images with another channel count (for example two channels), or of a depth
// that the step cannot handle, are refused with one console line and leave the
// outputs unchanged. A routine whose OpenCV object is missing does the same.
#pragma once

#include <vector>

#include <opencv2/features2d.hpp>

#include "vision/match/IMatcher.h"

namespace ormo {
namespace match {

class MatcherBase : public IMatcher {
 public:
  MatcherBase() = default;
  ~MatcherBase() override;

  void processOneFrame(com::FrameInfo& frame, bool usePyramid) override;
  void processOneFrameWithCLAHE(com::FrameInfo& frame, bool usePyramid) override;
  void extractKeyPointsWithDescriptors(const cv::Mat& image, cv::Mat& descriptors,
                                       std::vector<cv::KeyPoint>& keypoints) override;
  FramePairMatches CrossMatch(std::vector<com::FrameInfo>& frames) override;
  FramePairMatches matchOneToMany(std::vector<com::FrameInfo>& frames, int reference) override;
  void processFrameWithMultipleAngles(cv::Mat& image, bool usePyramid, std::vector<cv::KeyPoint>& keypoints,
                                      cv::Mat& descriptors) override;
  void processOnlyDescriptors(com::FrameInfo& frame) override;
  void matchMats(cv::Mat queryDescriptors, cv::Mat trainDescriptors, std::vector<cv::DMatch>& matches) override;
  void setScale(com::structImageScale scale) override { m_scale = scale; }
  com::structImageScale getScale() override { return m_scale; }
  com::structImageScale& getEnmScale() override { return m_scale; }
  bool initializeMatcher() override;

  // CLAHE image of `image` at the working resolution: `scale` receives the
  // working factor and `image` is replaced by its resized copy when that
  // factor is not 1. Grey conversion first when m_convertToGrey is set and
  // `channels` is not 1. The unnamed float takes no part. `out` stays empty
  // when the image is refused.
  void getCLAHEImg(int channels, float, float& scale, cv::Mat& image, cv::Mat& out);
  // Detects (and describes) on every pyramid level and appends the results;
  // keypoints come back in the coordinates of the image before the working
  // factor `scale` was applied. Never clears its outputs.
  void extractKeyPointsInPyramids(const cv::Mat& image, float scale, bool usePyramid,
                                  std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors);
  // Keeps the matches that a fundamental-matrix RANSAC marks as inliers.
  void PruneMatchesBasedOnF(std::vector<cv::KeyPoint> query, std::vector<cv::KeyPoint> train,
                            std::vector<cv::DMatch>& matches);
  // A copy with query and train index exchanged in every match.
  std::vector<cv::DMatch> FlipMatches(std::vector<cv::DMatch> matches);
  void setIPyramidsLevels(int levels) { m_iPyramidsLevels = levels; }

  // The working factor for an image: the horizontal factor of m_scale, or 1
  // when m_useScale is clear.
  float workingScaleFactor(const cv::Mat& image) const;

  float m_maxDistance = 1.0f;    // a match needs a best distance below this
  float m_ratio = 0.8f;          // best/second-best bound of the keypoint match
  int m_claheClipLimit = 4;      // clip limit of every CLAHE object
  cv::Ptr<cv::Feature2D> m_ptrDetector;
  cv::Ptr<cv::Feature2D> m_ptrExtractor;
  cv::Ptr<cv::DescriptorMatcher> m_ptrMatcher;
  com::structImageScale m_scale = com::IMAGE_SCALE_ORIGINAL;
  bool m_useScale = true;        // false makes the working factor 1
  int m_iPyramidsLevels = 4;     // levels when a routine uses the pyramid
  float m_pyramidFactor = 1.3f;  // size ratio of neighbouring levels
  bool m_computeDescriptors = true;
  bool m_pruneWithF = false;     // fundamental-matrix pruning after matching
  bool m_convertToGrey = true;   // multi-channel images become grey first
  bool m_crossCheck = false;     // matches must be mutual best matches

 protected:
  // The grey (or copied) work image of processOneFrame, at the working
  // resolution; false, with a console line, when the image is refused.
  bool prepareWorkImage(const cv::Mat& image, cv::Mat& work, float& factor) const;
  // CLAHE of a work image whose source had `channels` channels, with the
  // given clip limit and optional histogram equalisation before it; false,
  // with a console line, when the image is refused.
  bool applyClahe(const cv::Mat& work, int channels, double clipLimit, bool equalizeHist, cv::Mat& out) const;
};

}  // namespace match
}  // namespace ormo

// AKAZE keypoints with 64-float KAZE descriptors, matched by L2 brute force.
//
// As constructed: response threshold 0.003, PM_G1 diffusivity, 4 octaves and
// 4 octave layers in the AKAZE object (m_nOctave and m_nOctaveLayers read 5
// and 2 until a setter is called), maximum distance 0.3, ratio 0.963736.
// All detection and description goes through m_ptrAkaze; the base class's
// m_ptrDetector and m_ptrExtractor stay empty unless initializeMatcher() runs.
#pragma once

#include <vector>

#include <opencv2/features2d.hpp>

#include "vision/match/DescriptorFeatureMatcher.h"

namespace ormo {
namespace match {

class AkazeMatcher : public DescriptorFeatureMatcher {
 public:
  AkazeMatcher();
  ~AkazeMatcher() override;

  void processOneFrame(com::FrameInfo& frame, bool usePyramid) override;
  void processOneFrameWithCLAHE(com::FrameInfo& frame, bool usePyramid) override;
  void extractKeyPointsWithDescriptors(const cv::Mat& image, cv::Mat& descriptors,
                                       std::vector<cv::KeyPoint>& keypoints) override;
  void processFrameWithMultipleAngles(cv::Mat& image, bool usePyramid, std::vector<cv::KeyPoint>& keypoints,
                                      cv::Mat& descriptors) override;
  bool initFeatureDetector() override;
  bool initDescriptorExtractor() override;
  bool initDescriptorMatcher() override;

  // On: 4 octave layers (the scanner's set-up); off: 1. Octaves unchanged.
  void setScannerMode(bool on);
  void setNOctave(int count);
  void setNOctaveLayers(int count);

  // AKAZE counterpart of extractKeyPointsInPyramids: detects and describes on
  // every level in one call and appends. Finds nothing when
  // m_computeDescriptors is clear.
  void extractKeyPoints(const cv::Mat& image, float scale, bool usePyramid, std::vector<cv::KeyPoint>& keypoints,
                        cv::Mat& descriptors);

  cv::Ptr<cv::AKAZE> m_ptrAkaze;
  double m_threshold = 0.003;   // response threshold given to m_ptrAkaze
  bool m_scannerMode = false;   // last value given to setScannerMode
  bool m_equalizeHist = false;  // histogram equalisation before CLAHE
  int m_nOctave = 5;            // last value given to setNOctave
  int m_nOctaveLayers = 2;      // last value given to setNOctaveLayers / setScannerMode

 private:
  // CLAHE road shared by processOneFrameWithCLAHE and
  // processFrameWithMultipleAngles.
  void extractWithClahe(const cv::Mat& image, double clipLimit, bool usePyramid,
                        std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors);
};

}  // namespace match
}  // namespace ormo

// One analysed image: the picture, its features and (optionally) its pose.
//
// A FrameInfo is a camera frame, the marker image or one stored frame of a
// model file. The matchers fill `keypoints` and `descriptors` from `image`;
// the trackers keep a pose [R | t] in `P`. Copies are member-wise: every
// cv::Mat member of a copy shares its pixel buffer with the source.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace ormo {
namespace com {

struct FrameInfo {
  int id = -1;                          // frame number chosen by the record's user
  cv::Mat image;                        // shared header of the caller's image
  bool hasPose = false;                 // set by setP
  cv::Matx<double, 3, 4> P;             // pose [R | t]
  cv::Vec<float, 3> rotatedT;           // R * t of the last setP
  cv::Mat descriptors;                  // one row per keypoint, keypoint order
  std::vector<cv::KeyPoint> keypoints;
  std::vector<cv::Point_<float>> points;  // carried list, filled by nobody here
  std::vector<cv::Mat> images;            // carried list, filled by nobody here

  FrameInfo();
  explicit FrameInfo(const cv::Mat& image);
  FrameInfo(const FrameInfo&) = default;
  FrameInfo& operator=(const FrameInfo&) = default;
  ~FrameInfo();

  // P becomes [I | 0]; hasPose is left as it is.
  void initP();
  // P becomes [R | t] (R 3x3 double, t 3x1 double), hasPose true, rotatedT = R * t.
  void setP(cv::Mat R, cv::Mat t);
  // A new 3x3 double matrix with the rotation part of P.
  cv::Mat getR() const;
  // A new 3x1 double matrix with the translation part of P.
  cv::Mat getT() const;
};

}  // namespace com
}  // namespace ormo

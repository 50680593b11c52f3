/*
 * Keeps the pose of a frame as one 3x4 matrix, which setP fills and getR and getT copy out again
 * as separate matrices.
 */
#include "vision/com/FrameInfo.h"

namespace ormo {
namespace com {

FrameInfo::FrameInfo() : rotatedT(0.f, 0.f, 0.f) { initP(); }

// Delegating first gives P its identity pose; the image header is then assigned without copying
// pixels.
FrameInfo::FrameInfo(const cv::Mat& img) : FrameInfo() { image = img; }

FrameInfo::~FrameInfo() {
  keypoints.clear();
  points.clear();
  descriptors.release();
  image.release();
}

void FrameInfo::initP() {
  P = cv::Matx<double, 3, 4>(1, 0, 0, 0,
                             0, 1, 0, 0,
                             0, 0, 1, 0);
}

void FrameInfo::setP(cv::Mat R, cv::Mat t) {
  cv::Mat Rd, td;
  R.convertTo(Rd, CV_64F);
  t.convertTo(td, CV_64F);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) P(i, j) = Rd.at<double>(i, j);
    P(i, 3) = td.at<double>(i);
  }
  hasPose = true;
  // The reshape turns a 1x3 translation into the 3x1 column the product needs. A 3x1 input passes
  // through unchanged.
  cv::Mat Rt = Rd * td.reshape(1, 3);
  rotatedT = cv::Vec<float, 3>(static_cast<float>(Rt.at<double>(0)),
                               static_cast<float>(Rt.at<double>(1)),
                               static_cast<float>(Rt.at<double>(2)));
}

cv::Mat FrameInfo::getR() const {
  cv::Mat R(3, 3, CV_64F);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R.at<double>(i, j) = P(i, j);
  return R;
}

cv::Mat FrameInfo::getT() const {
  cv::Mat t(3, 1, CV_64F);
  for (int i = 0; i < 3; ++i) t.at<double>(i) = P(i, 3);
  return t;
}

}  // namespace com
}  // namespace ormo

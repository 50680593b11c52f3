#include "vision/com/PoseMatrices.h"

#include <cmath>

#include <opencv2/calib3d.hpp>

#include "kestor/Console.h"

namespace ormo {
namespace com {

namespace {

cv::Mat toDouble(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_64F);
  return d;
}

}  // namespace

cv::Mat buildProjectionMatrix(const cv::Mat& R, const cv::Mat& t, const cv::Mat& K) {
  // The reshape turns a 1x3 translation into the 3x1 column that the copy below needs.
  const cv::Mat r = toDouble(R), tt = toDouble(t).reshape(1, 3);
  cv::Mat Rt(3, 4, CV_64F);
  // copyTo writes through views into Rt, so R must have exactly the view's 3x3 size and double
  // type.
  r.copyTo(Rt.colRange(0, 3));
  tt.copyTo(Rt.col(3));
  return toDouble(K) * Rt;
}

cv::Matx<double, 3, 4> convertMatToMatx(cv::Mat& m) {
  cv::Matx<double, 3, 4> out = cv::Matx<double, 3, 4>::zeros();
  if (m.rows != 3 || m.cols != 4 || m.channels() != 1) {
    zarn::printLine("convertMatToMatx: expected a 3x4 matrix, got ", m.rows, "x", m.cols, " with ",
                    m.channels(), " channels");
    return out;
  }
  const cv::Mat d = toDouble(m);
  for (int r = 0; r < 3; ++r) {
    const double* row = d.ptr<double>(r);
    for (int c = 0; c < 4; ++c) out(r, c) = row[c];
  }
  return out;
}

double getLength(cv::Mat& m, cv::Point3_<double> p) {
  const cv::Mat d = toDouble(m);
  // The converted matrix is newly allocated and continuous, so its three values can be read in
  // sequence.
  const double* v = d.ptr<double>();
  const double dx = v[0] - p.x, dy = v[1] - p.y, dz = v[2] - p.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void getZeroDegrees2DRotationMatrix(cv::Mat& R) { R = cv::Mat::eye(3, 3, CV_64F); }

void getZeroTranslationVector(cv::Mat& t) { t = cv::Mat::zeros(3, 1, CV_64F); }

std::shared_ptr<float[]> getOpenGL_RTMat(const cv::Mat& R, const cv::Mat& t, const cv::Mat& M) {
  cv::Mat r = toDouble(R);
  if (!M.empty()) r = r * toDouble(M);
  cv::Mat rvec, proper;
  // R times M can carry rounding errors or scale; the rotation vector has no room for either, so
  // the way back yields a pure rotation.
  cv::Rodrigues(r, rvec);
  cv::Rodrigues(rvec, proper);
  const cv::Mat tt = toDouble(t);
  std::shared_ptr<float[]> gl(new float[16]);
  for (int c = 0; c < 3; ++c) {
    // Column c starts at 4 * c: row 1 of column 2 lands in gl[9]. The translation fills gl[12] to
    // gl[14].
    for (int row = 0; row < 3; ++row) gl[4 * c + row] = static_cast<float>(proper.at<double>(row, c));
    gl[4 * c + 3] = 0.0f;
  }
  for (int row = 0; row < 3; ++row) gl[12 + row] = static_cast<float>(tt.ptr<double>()[row]);
  gl[15] = 1.0f;
  return gl;
}

}  // namespace com
}  // namespace ormo

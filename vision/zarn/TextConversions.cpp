/*
 * Formats values through string streams or fixed words. The rotation and translation printers
 * first pass their matrix through asDoubles, then check its size, so rejected input ends as an
 * empty string.
 */
#include "vision/zarn/TextConversions.h"

#include <sstream>

namespace zarn {

std::string dFloatToString(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string dIntToString(int value) { return std::to_string(value); }

std::string boolToString(bool value) { return value ? "true" : "false"; }

std::string convertMatToString(cv::Mat m) {
  std::ostringstream out;
  out << "Mat";
  if (m.empty()) {
    out << "(0)[]";
  } else {
    out << "(" << m.rows << "," << m.cols << ")" << m;
  }
  return out.str();
}

namespace {

// The matrix as a continuous double matrix, or empty when it is not single-channel.
cv::Mat asDoubles(const cv::Mat& m) {
  // An empty result has zero rows and zero elements, so the callers' size checks also catch this
  // case.
  if (m.empty() || m.channels() != 1) return cv::Mat();
  cv::Mat d;
  // Both printers read elements as double, which is valid only after this conversion.
  m.convertTo(d, CV_64F);
  return d;
}

}  // namespace

std::string rotationVectorToString(cv::Mat R) {
  const cv::Mat d = asDoubles(R);
  if (d.rows != 3 || d.cols != 3) return std::string();
  std::ostringstream out;
  for (int r = 0; r < 3; ++r) {
    out << "[";
    for (int c = 0; c < 3; ++c) {
      if (c > 0) out << ",";
      out << static_cast<int>(180.0 * d.at<double>(r, c) / 3.14);
    }
    out << "]\n";
  }
  return out.str();
}

std::string translationVectorToString(cv::Mat t) {
  const cv::Mat d = asDoubles(t);
  if (d.total() < 3) return std::string();
  const double* v = d.ptr<double>();  // convertTo gives a continuous matrix
  std::ostringstream out;
  out << "[";
  for (int k = 0; k < 3; ++k) {
    if (k > 0) out << ",";
    // The int cast cuts toward zero: 1.239 becomes 123, then 1.23. A value such as -0.004 becomes
    // plain 0, without a minus sign.
    out << static_cast<float>(static_cast<int>(100.0 * v[k])) / 100.0f;
  }
  out << "]";
  return out.str();
}

}  // namespace zarn

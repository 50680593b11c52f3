/*
 * Fills 3x3 double matrices that turn column vectors by a right-handed angle about one axis.
 */
#include "vision/image/MathHelper.h"

#include <cmath>

namespace MathHelper {

void getRotationX(cv::Mat& out, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  out = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, c, -s, 0, s, c);
}

void getRotationY(cv::Mat& out, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  // The signs are mirrored against x and z: at 90 degrees (0, 0, 1) becomes (1, 0, 0).
  out = (cv::Mat_<double>(3, 3) << c, 0, s, 0, 1, 0, -s, 0, c);
}

void getRotationZ(cv::Mat& out, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  out = (cv::Mat_<double>(3, 3) << c, -s, 0, s, c, 0, 0, 0, 1);
}

}  // namespace MathHelper

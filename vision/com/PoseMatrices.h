// Projection matrices, the identity pose and small pose conversions.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

namespace ormo {
namespace com {

// A new 3x4 double matrix K [R | t] (R 3x3, t 3x1, K 3x3; any numeric type).
cv::Mat buildProjectionMatrix(const cv::Mat& R, const cv::Mat& t, const cv::Mat& K);

// The 12 values of a 3x4 single-channel matrix as a fixed matrix (converted to
// double). Any other shape is refused with a console line and gives zeros.
cv::Matx<double, 3, 4> convertMatToMatx(cv::Mat& m);

// Euclidean distance between the 3x1 matrix m and the point p.
double getLength(cv::Mat& m, cv::Point3_<double> p);

// R becomes a new 3x3 double identity.
void getZeroDegrees2DRotationMatrix(cv::Mat& R);
// t becomes a new 3x1 double zero vector.
void getZeroTranslationVector(cv::Mat& t);

// The pose [R' t; 0 0 0 1] as 16 floats in column-major (OpenGL) order, where
// R' is R times M (M skipped when empty), passed once through the rotation
// vector form so that it is a proper rotation.
std::shared_ptr<float[]> getOpenGL_RTMat(const cv::Mat& R, const cv::Mat& t, const cv::Mat& M);

}  // namespace com
}  // namespace ormo

/*
 * Checks channel count and depth before an image reaches OpenCV, printing a line only on refusal.
 */
#include "vision/match/ImageSupport.h"

#include "kestor/Console.h"

namespace ormo {
namespace match {

namespace {

bool refuse(const cv::Mat& image, const char* routine) {
  zarn::printLine(routine, ": unsupported image ", cv::typeToString(image.type()), ", no features extracted");
  return false;
}

}  // namespace

// Looks at the type alone: a default-constructed Mat counts as one 8-bit channel and passes, so
// callers test for emptiness themselves.
bool acceptImage(const cv::Mat& image, const char* routine) {
  const int c = image.channels(), d = image.depth();
  const bool channelsOk = c == 1 || c == 3 || c == 4;
  const bool depthOk = d == CV_8U || d == CV_16U || d == CV_32F;
  return (channelsOk && depthOk) || refuse(image, routine);
}

bool acceptClaheInput(const cv::Mat& grey, const char* routine) {
  const bool ok = grey.channels() == 1 && (grey.depth() == CV_8U || grey.depth() == CV_16U);
  return ok || refuse(grey, routine);
}

}  // namespace match
}  // namespace ormo

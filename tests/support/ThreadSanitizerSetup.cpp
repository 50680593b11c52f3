// Under ThreadSanitizer, OpenCV's parallel loops run sequentially.
//
// OpenCV hands its loops to TBB, which is not built with ThreadSanitizer, so
// the hand-over between TBB's workers and the caller is invisible to it and
// every parallel loop would be reported as a race. Our own threads (engine
// threads, worker pools, tasks) are unaffected and stay checked.
#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
namespace {
const bool openCvSequential = [] {
  cv::setNumThreads(0);
  return true;
}();
}  // namespace
#endif

/*
 * Opens a video, decodes one frame to prove that it works, then serves the frames in order as BGR
 * images. That first frame waits in m_pending until the first call to next(), so it is not lost.
 */
#include "VideoFileSource.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "HostError.h"

namespace kestorhost {

namespace {

// Decoders may hand out grey or 4-channel frames; the host works from BGR.
cv::Mat toBgr(const cv::Mat& frame) {
  if (frame.type() == CV_8UC3) return frame;
  cv::Mat bgr;
  if (frame.type() == CV_8UC1) {
    cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
  } else if (frame.type() == CV_8UC4) {
    cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
  }
  // Still empty for a pixel type not handled above; next() turns that into an error.
  return bgr;
}

// OpenCV tries one video back-end after the other and logs every refusal;
// the host reports a failed opening itself, in one line.
bool openQuietly(cv::VideoCapture& capture, const std::string& path) {
  // The log level is global to OpenCV, so it is saved and put back. Catching the exception below
  // makes sure the restoring line is reached.
  const cv::utils::logging::LogLevel previous =
      cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  bool opened = false;
  try {
    opened = capture.open(path);
  } catch (const cv::Exception&) {
    opened = false;
  }
  cv::utils::logging::setLogLevel(previous);
  return opened;
}

}  // namespace

VideoFileSource::VideoFileSource(const std::string& path) : m_path(path) {
  std::error_code error;
  // VideoCapture also accepts stream addresses and image-sequence patterns; this test limits the
  // source to regular files.
  if (!std::filesystem::is_regular_file(path, error)) throw HostError("video file not found: " + path);
  if (!openQuietly(m_capture, path)) throw HostError("cannot read video: " + path + ": no video back-end opens it");
  if (!m_capture.read(m_pending) || m_pending.empty()) {
    throw HostError("cannot read video: " + path + ": no frame decodes");
  }

  const double rate = m_capture.get(cv::CAP_PROP_FPS);
  // A zero, negative or non-finite answer leaves the field at 0, as does the frame count below.
  if (std::isfinite(rate) && rate > 0) m_frameRate = rate;
  const double count = m_capture.get(cv::CAP_PROP_FRAME_COUNT);
  if (std::isfinite(count) && count > 0) m_expectedFrames = static_cast<long>(count);
}

bool VideoFileSource::next(cv::Mat& bgr, std::string& label) {
  cv::Mat frame;
  if (!m_pending.empty()) {
    frame = m_pending;
    // Drops this reference only, `frame` still holds the pixels. With m_pending empty, later calls
    // go to the decoder.
    m_pending.release();
  } else if (!m_capture.read(frame) || frame.empty()) {
    return false;
  }
  bgr = toBgr(frame);
  if (bgr.empty()) {
    throw HostError("video " + m_path + ": frame " + std::to_string(m_index) + " has an unsupported pixel type");
  }
  label = m_path + " frame " + std::to_string(m_index);
  ++m_index;
  return true;
}

}  // namespace kestorhost

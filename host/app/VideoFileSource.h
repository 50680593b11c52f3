// Frames decoded from a video file.
#pragma once

#include <string>

#include <opencv2/videoio.hpp>

#include "FrameSource.h"

namespace kestorhost {

class VideoFileSource : public FrameSource {
 public:
  // Opens the video; throws HostError when the file is missing, cannot be
  // opened or yields no frame.
  explicit VideoFileSource(const std::string& path);

  bool next(cv::Mat& bgr, std::string& label) override;
  long expectedFrameCount() const override { return m_expectedFrames; }
  double nativeFrameRate() const override { return m_frameRate; }

 private:
  cv::VideoCapture m_capture;
  std::string m_path;
  cv::Mat m_pending;  // the first frame, read at opening to prove the file decodes
  long m_expectedFrames = 0;
  double m_frameRate = 0;
  long m_index = 0;
};

}  // namespace kestorhost

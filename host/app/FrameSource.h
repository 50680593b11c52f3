// A sequence of camera frames: the images of a folder or the frames of a video.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace kestorhost {

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // Fills bgr with the next frame as an 8-bit 3-channel BGR image and label
  // with a name for messages; returns false at the end of the sequence.
  // Throws HostError when a frame exists but cannot be read.
  virtual bool next(cv::Mat& bgr, std::string& label) = 0;

  // Number of frames expected, or 0 when the source cannot tell.
  virtual long expectedFrameCount() const = 0;

  // The source's own frame rate, or 0 when it has none.
  virtual double nativeFrameRate() const = 0;
};

}  // namespace kestorhost

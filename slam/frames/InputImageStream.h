// Interface of an image source that feeds stamped frames into a buffer.
//
// The plug-in receives its frames from the host one call at a time, so the
// stream it creates never delivers images and has no buffer.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "slam/frames/NotifyBuffer.h"
#include "slam/frames/TimestampedObject.h"

namespace velan {

class InputImageStream {
 public:
  virtual ~InputImageStream() = default;
  virtual void run() {}
  virtual void setCalibration(std::string) {}

  // The stream's buffer; null when the stream delivers nothing.
  NotifyBuffer<TimestampedObject<cv::Mat>>* getBuffer() { return imageBuffer_; }

 protected:
  NotifyBuffer<TimestampedObject<cv::Mat>>* imageBuffer_ = nullptr;
};

}  // namespace velan

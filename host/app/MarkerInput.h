// The marker a run searches for: an image marker or a cloud marker file,
// checked before the plug-in is loaded so that a bad marker fails at once.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "HostOptions.h"
#include "KestorPlugin.h"

namespace kestorhost {

class MarkerInput {
 public:
  // Reads --marker (any image OpenCV decodes) or checks --cloud-marker (an
  // existing file whose name ends in ".yaml", the only form the plug-in
  // loads). Throws HostError when the image is missing or does not decode,
  // or the cloud marker file is missing or misnamed. Without either option
  // the input is empty.
  explicit MarkerInput(const HostOptions& options);

  bool empty() const { return m_rgb.empty() && m_cloudFile.empty(); }
  bool isImage() const { return !m_rgb.empty(); }

  // Hands the marker to the plug-in. The plug-in takes it over at the start
  // of the next frame, so call this after the intrinsics and before the first frame.
  void addTo(KestorPlugin& plugin) const;

 private:
  cv::Mat m_rgb;  // the image marker in R, G, B byte order, continuous
  std::string m_cloudFile;
};

}  // namespace kestorhost

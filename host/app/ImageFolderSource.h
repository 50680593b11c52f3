// Frames read from the image files of one folder, in file-name order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "FrameSource.h"

namespace kestorhost {

class ImageFolderSource : public FrameSource {
 public:
  // Lists the PNG, JPG/JPEG, PGM and PPM files of the folder (extension in any
  // case; other files are ignored) sorted by name. Files whose name begins
  // with "depth" are skipped: a rendered sequence keeps its depth maps
  // (depth_000000.png, ...) next to its frames. Throws HostError when the
  // folder is missing or holds no frame.
  explicit ImageFolderSource(const std::string& folder);

  bool next(cv::Mat& bgr, std::string& label) override;
  long expectedFrameCount() const override { return static_cast<long>(m_files.size()); }
  double nativeFrameRate() const override { return 0; }

  // True for the file names this source reads as frames.
  static bool isImageFileName(const std::string& name);

 private:
  std::vector<std::string> m_files;
  std::size_t m_next = 0;
};

}  // namespace kestorhost

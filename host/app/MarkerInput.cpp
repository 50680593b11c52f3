#include "MarkerInput.h"

#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "HostError.h"
#include "PixelFormat.h"

namespace fs = std::filesystem;

namespace kestorhost {

namespace {

constexpr const char* kCloudMarkerExtension = ".yaml";

cv::Mat readMarkerImage(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw HostError("marker image not found: " + path);
  // IMREAD_COLOR gives 8-bit BGR for grey, 16-bit and alpha images alike.
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) throw HostError("cannot read marker image: " + path);
  return convertFromBgr(bgr, PixelFormat::Rgb);
}

std::string checkCloudMarkerFile(const std::string& path) {
  // The plug-in loads a cloud marker only from a name ending in exactly ".yaml".
  const std::string extension = kCloudMarkerExtension;
  if (path.size() <= extension.size() || path.compare(path.size() - extension.size(), extension.size(), extension) != 0) {
    throw HostError("cloud marker file must end in " + extension + ": " + path);
  }
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw HostError("cloud marker file not found: " + path);
  return path;
}

}  // namespace

MarkerInput::MarkerInput(const HostOptions& options) {
  if (!options.markerImage.empty()) m_rgb = readMarkerImage(options.markerImage);
  if (!options.cloudMarkerFile.empty()) m_cloudFile = checkCloudMarkerFile(options.cloudMarkerFile);
}

void MarkerInput::addTo(KestorPlugin& plugin) const {
  if (isImage()) {
    // The plug-in copies the bytes at once; the image stays untouched.
    plugin.addMarker(m_rgb.data, m_rgb.rows, m_rgb.cols, 3, /*decode=*/false, /*flip=*/false, /*show=*/false);
  } else if (!m_cloudFile.empty()) {
    plugin.addCloudMarkerYaml(m_cloudFile.c_str());
  }
}

}  // namespace kestorhost

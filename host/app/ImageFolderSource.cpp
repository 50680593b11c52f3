/*
 * Lists a folder once, at construction, then hands out its images one per next() call. The
 * constructor filters the entries by type and name and sorts the paths. next() walks that fixed
 * list with an index and decodes an image only when asked, so files added later are not seen, and
 * one that has vanished or is damaged throws at its turn.
 */
#include "ImageFolderSource.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "HostError.h"

namespace fs = std::filesystem;

namespace kestorhost {

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool ImageFolderSource::isImageFileName(const std::string& name) {
  const std::string lower = lowerCase(name);
  // rfind from position 0 can match only at the start, so "Depth_01.png" is refused while
  // "mydepth.png" is kept.
  if (lower.rfind("depth", 0) == 0) return false;
  const std::string extension = fs::path(lower).extension().string();
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".pgm" ||
         extension == ".ppm";
}

ImageFolderSource::ImageFolderSource(const std::string& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw HostError("image folder not found: " + folder);

  fs::directory_iterator entries(folder, error);
  if (error) throw HostError("cannot list image folder " + folder + ": " + error.message());
  for (const fs::directory_entry& entry : entries) {
    std::error_code typeError;
    if (!entry.is_regular_file(typeError)) continue;
    if (isImageFileName(entry.path().filename().string())) m_files.push_back(entry.path().string());
  }
  if (m_files.empty()) throw HostError("no PNG, JPG, PGM or PPM images in folder " + folder);
  // Directory iteration has no defined order, so this sort fixes the frame order. It compares
  // text, not numbers: "f10.png" comes before "f2.png".
  std::sort(m_files.begin(), m_files.end());
}

bool ImageFolderSource::next(cv::Mat& bgr, std::string& label) {
  if (m_next >= m_files.size()) return false;
  const std::string& path = m_files[m_next++];
  // IMREAD_COLOR gives 8-bit BGR for grey, 16-bit and alpha images alike.
  bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) throw HostError("cannot read image: " + path);
  label = path;
  return true;
}

}  // namespace kestorhost

/*
 * Turns one keyframe into two in-memory buffers, a JPEG and a depth text, and then puts them on
 * disk as a numbered pair. Encoding and writing are separate steps joined by KeyframeFiles: an
 * encoder that fails hands over an empty buffer, and the writing step counts an empty buffer as a
 * failed file. No state is kept between calls, so the folder, the index and the buffers decide the
 * whole result.
 */
#include "slam/scanner/KeyframeFiles.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kestor/Console.h"
#include "slam/scanner/DepthFileWriting.h"

namespace velan::scanner {

namespace {

// Files are written from memory: OpenCV's storage would take parts of a
// path (such as a '?') as options and open another file.
bool writeBytes(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  // Closing flushes what is still buffered, so the state tested afterwards covers a failed open,
  // write and flush alike.
  out.close();
  return static_cast<bool>(out);
}

std::vector<uchar> encodeImage(const ormo::com::KeyFrameRAWData& keyframe) {
  std::vector<uchar> jpeg;
  try {
    // The keyframe's own buffer stays untouched for its other readers.
    const cv::Mat colour(keyframe.rows, keyframe.cols, CV_32FC3, keyframe.rgb);
    cv::Mat bytes, swapped;
    // Must come before the channel swap and the encoder, which get 8-bit data: 254.6 becomes 255,
    // 300 becomes 255 and -3 becomes 0.
    colour.convertTo(bytes, CV_8UC3);
    cv::cvtColor(bytes, swapped, cv::COLOR_RGB2BGR);
    if (!cv::imencode(".jpg", swapped, jpeg)) jpeg.clear();
  } catch (const cv::Exception&) {
    jpeg.clear();
  }
  return jpeg;
}

std::string encodeDepthFile(const ormo::com::KeyFrameRAWData& keyframe, const cv::Mat& translation,
                            const cv::Mat& rotation) {
  try {
    // Depth in the map's scale: with the file's rotation and translation it
    // places every point where the source cloud has it.
    cv::Mat depth;
    keyframe.depthMap.convertTo(depth, CV_32F, keyframe.pose.scale());
    // The mask comes from the unscaled map: at scale 2 a depth of 1.5 is stored as 3.0, while a
    // depth of 0 is stored as -1 and not as a scaled value.
    depth.setTo(-1, keyframe.depthMap <= 0);
    return depthFileText(depth, keyframe.colors, translation, rotation);
  } catch (const cv::Exception&) {
  } catch (const std::invalid_argument&) {
  }
  return std::string();
}

bool writeFile(const std::string& path, const char* data, std::size_t size) {
  // Empty contents skip the write and take the failure path, so a keyframe that could not be
  // encoded leaves no zero-length file behind.
  if (size > 0 && writeBytes(path, data, size)) return true;
  zarn::printLine("scanKeyFrame: cannot write ", path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return false;
}

}  // namespace

std::string keyframeImagePath(const std::string& folder, int index) {
  return folder + "frame-" + std::to_string(index) + ".jpg";
}

std::string keyframeDepthPath(const std::string& folder, int index) {
  return folder + "depthMap-frame-" + std::to_string(index) + ".dm";
}

KeyframeFiles encodeKeyframeFiles(const ormo::com::KeyFrameRAWData& keyframe, const cv::Mat& translation,
                                  const cv::Mat& rotation) {
  return {encodeImage(keyframe), encodeDepthFile(keyframe, translation, rotation)};
}

bool writeKeyframeFiles(const std::string& folder, int index, const KeyframeFiles& files) {
  const std::string imagePath = keyframeImagePath(folder, index);
  const std::string depthPath = keyframeDepthPath(folder, index);
  std::error_code ignored;
  std::filesystem::remove(imagePath, ignored);
  std::filesystem::remove(depthPath, ignored);
  // Both results are taken before they are combined, so a failed image does not keep the depth
  // file from being tried.
  const bool image = writeFile(imagePath, reinterpret_cast<const char*>(files.jpeg.data()), files.jpeg.size());
  const bool depth = writeFile(depthPath, files.depthText.data(), files.depthText.size());
  return image && depth;
}

}  // namespace velan::scanner

/*
 * Turns a scene, a camera and a list of poses into a sequence folder. The first frame is rendered
 * as a trial, then the folder is prepared, the text files are written, and the frames follow one
 * at a time, so a single frame is held in memory. Clearing an existing folder goes by file name,
 * which ties the name test here to the names that SequenceFiles produces.
 */
#include "tools/scene/SequenceWriter.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace scene {

namespace fs = std::filesystem;

namespace {

// "frame_NNNNNN.png", "depth_NNNNNN.png", the ground truth and the intrinsics.
bool isSequenceFile(const fs::path& p) {
  const std::string name = p.filename().string();
  if (name == kGroundTruthFileName || name == kIntrinsicsFileName) return true;
  // The pattern is 6 characters of prefix, 6 digits and 4 of extension, 16 in all. Testing the
  // length first keeps the fixed positions below in range. "frame_000042.png" matches,
  // "frame_00004a.png" does not and is left alone.
  if (name.size() != 16 || name.compare(12, 4, ".png") != 0) return false;
  if (name.compare(0, 6, "frame_") != 0 && name.compare(0, 6, "depth_") != 0) return false;
  return std::all_of(name.begin() + 6, name.begin() + 12, [](char ch) { return ch >= '0' && ch <= '9'; });
}

void writeImage(const std::string& path, const cv::Mat& image, PixelFormat format) {
  // PNG files hold colour in the usual order; OpenCV's writer expects B, G, R.
  cv::Mat stored;
  switch (format) {
    case PixelFormat::Grey:
      // Shares the pixels without copying; the colour cases convert into a new matrix and leave
      // the rendered image as it was.
      stored = image;
      break;
    case PixelFormat::Rgb:
      cv::cvtColor(image, stored, cv::COLOR_RGB2BGR);
      break;
    case PixelFormat::Rgba:
      cv::cvtColor(image, stored, cv::COLOR_RGBA2BGRA);
      break;
  }
  bool written = false;
  // imwrite can report failure by returning false or by throwing; both end in the same FileError.
  try {
    written = cv::imwrite(path, stored);
  } catch (const cv::Exception&) {
    written = false;
  }
  if (!written) throw FileError("cannot write '" + path + "'");
}

}  // namespace

void prepareSequenceFolder(const std::string& folder, bool overwrite) {
  if (folder.empty()) throw FileError("no output folder given");
  const fs::path dir(folder);
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) throw FileError("'" + folder + "' exists and is not a folder");
    const bool empty = fs::is_empty(dir, ec);
    if (ec) throw FileError("cannot read folder '" + folder + "': " + ec.message());
    if (empty) return;
    if (!overwrite) throw FolderNotEmpty("folder '" + folder + "' is not empty");
    // Looks at direct entries only, so subfolders and their contents stay.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      if (e.is_regular_file(ec) && isSequenceFile(e.path()) && !fs::remove(e.path(), ec))
        throw FileError("cannot remove '" + e.path().string() + "': " + ec.message());
    }
    if (ec) throw FileError("cannot clear folder '" + folder + "': " + ec.message());
    return;
  }
  // create_directories also returns false when there was nothing to create, so success is judged
  // by the error code and by the folder being there.
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw FileError("cannot create folder '" + folder + "'" + (ec ? ": " + ec.message() : ""));
}

void writeSequence(const std::string& folder, const Scene& scene, const PinholeCamera& camera, const Trajectory& poses,
                   const SequenceSettings& settings) {
  if (poses.empty()) throw std::invalid_argument("writeSequence: no poses");
  // The negated comparison refuses NaN too.
  if (!(settings.fps > 0.0)) throw std::invalid_argument("writeSequence: fps must be positive");
  // Render one frame before touching the folder, so that a camera the
  // renderer rejects leaves no half-written folder behind.
  RenderedFrame frame = render(scene, camera, poses.front(), settings.render);
  prepareSequenceFolder(folder, settings.overwrite);
  const fs::path dir(folder);

  StampedPoses stamped;
  // Each time is computed from the index, not by adding up frame intervals, so rounding errors do
  // not accumulate: at 30 fps frame 90 gets 3.0 s.
  for (std::size_t i = 0; i < poses.size(); ++i) stamped.push_back({static_cast<double>(i) / settings.fps, poses[i]});
  writeIntrinsics((dir / kIntrinsicsFileName).string(), camera);
  writeGroundTruth((dir / kGroundTruthFileName).string(), stamped);

  const int total = static_cast<int>(poses.size());
  for (int i = 0; i < total; ++i) {
    // Frame 0 is the one rendered before the folder was prepared.
    if (i > 0) frame = render(scene, camera, poses[i], settings.render);
    writeImage((dir / frameFileName(i)).string(), frame.image, settings.render.format);
    writeDepthPng((dir / depthFileName(i)).string(), frame.depth);
    // An empty std::function throws when called, hence the test. The call comes after both the
    // image and the depth file are written, so the count covers complete frames.
    if (settings.progress) settings.progress(i + 1, total);
  }
}

}  // namespace scene

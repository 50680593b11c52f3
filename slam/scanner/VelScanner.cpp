/*
 * Records keyframes in memory and on disk, and later builds a cloud marker from the files. A
 * keyframe passes through reserveKeyframe, prepareKeyframe and recordKeyframe in that order;
 * framesCount links them, being the index in the file names, the check on a stale slot and the
 * number of keyframes the builder visits. saveCloudMarker runs the builder on another thread and
 * waits: each image and depth file is read back under size and shape checks, its keypoints become
 * one frame entry in cloudMarkerParams, and the entries are written as YAML at the end.
 */
#include "slam/scanner/VelScanner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <future>
#include <vector>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Reconstruction/src/Reconstructor.h"
#include "kestor/Console.h"
#include "slam/scanner/KeyframeFileReading.h"
#include "slam/scanner/KeyframeFiles.h"
#include "slam/scanner/PoseMatrices.h"
#include "vision/com/BackProjection.h"
#include "vision/com/CloudMarkerFile.h"
#include "vision/com/Medians.h"

namespace velan::scanner {

namespace {

// A different number for every scanner the process makes.
std::uint64_t nextScannerId() {
  static std::atomic<std::uint64_t> made{0};
  // Counting starts at 1, so the scanner number 0 of a default KeyframeSlot matches no scanner.
  return ++made;
}

// The median depth of depthMap in the scanner's window around pixel; -1 when
// the map is empty or the pixel lies off it.
float depthAround(const cv::Mat& depthMap, const cv::Point2f& pixel, int window) {
  if (depthMap.rows * depthMap.cols == 0) {
    zarn::printLine("getDepthInfo WARNING: (m_kf_depthMap_filtered.rows*m_kf_depthMap_filtered.cols) == 0 )");
    return -1;
  }
  // The negated comparisons also turn away NaN, for which every ordering test is false. In a map
  // 640 wide, 639.9 is accepted and truncated to column 639, while 640 is refused.
  if (!(pixel.x < depthMap.cols) || !(pixel.y < depthMap.rows)) {
    zarn::printLine("getDepthInfo WARNING: (pixel.x > m_kf_depthMap_filtered.cols || pixel.y > m_kf_depthMap_filtered.rows )");
    return -1;
  }
  return static_cast<float>(
      ormo::com::getMedianDepth(depthMap, static_cast<int>(pixel.x), static_cast<int>(pixel.y), window));
}

// A keyframe's depth file as read back: all four keys with their shapes.
struct DepthFile {
  cv::Mat depthMap, rotation, translation;
  std::vector<cv::Point3f> colors;
};

// On failure, error holds a phrase that completes the caller's console line after the path, such
// as "is empty"; file may then be partly filled and must not be used.
bool readDepthFile(const std::string& path, std::size_t maxBytes, DepthFile& file, std::string& error) {
  std::string text;
  if (!readRegularFile(path, maxBytes, text, error)) return false;
  if (text.empty()) {
    error = "is empty";
    return false;
  }
  // The parser descends once per level: a file nested deeper than any depth
  // file could exhaust its stack.
  if (!nestingWithin(text, kMaxDepthFileNesting)) {
    error = "is nested deeper than a depth file";
    return false;
  }
  try {
    // The MEMORY flag makes OpenCV parse the string as contents instead of taking it for a file
    // name.
    cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    if (!storage.isOpened()) {
      error = "cannot be parsed";
      return false;
    }
    // A missing key raises no error here: it leaves its member empty, which the shape test below
    // rejects.
    storage["depthMap"] >> file.depthMap;
    storage["colors"] >> file.colors;
    storage["rotation"] >> file.rotation;
    storage["translation"] >> file.translation;
  } catch (const cv::Exception&) {
    error = "cannot be parsed";
    return false;
  }
  // Later code indexes these matrices with at<float> or at<double> style access and one colour per
  // pixel, so types and sizes must match exactly: a 640 x 480 map needs 307200 colours. checkRange
  // refuses NaN and infinite entries.
  const bool shapes = file.depthMap.type() == CV_32FC1 && !file.depthMap.empty() &&
                      file.colors.size() == file.depthMap.total() && file.rotation.type() == CV_64FC1 &&
                      file.rotation.rows == 3 && file.rotation.cols == 3 && file.translation.type() == CV_64FC1 &&
                      file.translation.rows == 3 && file.translation.cols == 1 &&
                      cv::checkRange(file.rotation) && cv::checkRange(file.translation);
  if (!shapes) {
    error = "does not hold a depth map, colours, rotation and translation of matching shapes";
    return false;
  }
  // A rotation far from orthonormal would make the quaternion of the pose meaningless.
  const cv::Mat gram = file.rotation.t() * file.rotation;
  // NORM_INF is the largest difference of a single element: a rotation scaled by 1.001 gives about
  // 1.002 on the diagonal, 0.002 off, and is refused. A mirroring matrix passes that test but has
  // determinant -1, hence the second one.
  if (cv::norm(gram, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF) > 1e-3 || cv::determinant(file.rotation) < 0) {
    error = "holds no rotation";
    return false;
  }
  return true;
}

// The world points of the keyframe's pixels with depth that have a colour,
// row by row.
std::vector<cv::Point3f> acceptedPoints(const ormo::com::KeyFrameRAWData& keyframe) {
  if (keyframe.depthMap.empty()) return {};
  const ormo::com::LensParameters& lens = keyframe.lens;
  const std::vector<Eigen::Matrix<float, 3, 1>> world =
      ormo::com::get3DPoints(keyframe.depthMap, keyframe.pose, lens.fxi, lens.fyi, lens.cxi, lens.cyi);
  // One colour per accepted point, in the same row-major order as the points.
  const std::size_t n = std::min(world.size(), keyframe.pointColors.size());
  std::vector<cv::Point3f> points;
  points.reserve(n);
  for (std::size_t k = 0; k < n; ++k) points.emplace_back(world[k].x(), world[k].y(), world[k].z());
  return points;
}

}  // namespace

// The matrix must be 3 x 3 of doubles, as at<double> reads it without conversion. The member
// shares the caller's data only until resetCameraIntrinsicMatrix replaces it with a matrix of its
// own.
VelScanner::VelScanner(cv::Mat matrix) : scannerId(nextScannerId()), cameraMatrix(matrix) {
  cv::ocl::setUseOpenCL(true);
  resetMatcher();
  resetCameraIntrinsicMatrix(static_cast<float>(matrix.at<double>(0, 0)), static_cast<float>(matrix.at<double>(1, 1)),
                             static_cast<float>(matrix.at<double>(0, 2)), static_cast<float>(matrix.at<double>(1, 2)));
}

void VelScanner::resetMatcher() {
  matcher = cv::makePtr<ormo::match::AkazeMatcher>();
  matcher->setScannerMode(true);
}

void VelScanner::resetCameraIntrinsicMatrix(float fx, float fy, float cx, float cy) {
  cameraMatrix = (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
  reconstructionParams.setCamMatrix(fx, fy, cx, cy);
  // File numbering restarts at frame-0, and a slot reserved before the reset with index 5, say, no
  // longer matches the count in recordKeyframe.
  reconstructionParams.framesCount = 0;
  medianWindow = 3;
  // Assumes the principal point lies at the image centre: cx = 320 gives a width of 640, cx =
  // 319.5 gives 639. recordKeyframe replaces the guess with the keyframe's real size.
  frameWidth = static_cast<int>(2 * cx);
  frameHeight = static_cast<int>(2 * cy);
  reconstructionParams.width = frameWidth;
  reconstructionParams.height = frameHeight;
}

void VelScanner::resetCameraIntrinsicMatrixMarkerTracker(float fx, float fy, float cx, float cy) {
  cameraMatrix = (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
  frameWidth = static_cast<int>(2 * cx);
  frameHeight = static_cast<int>(2 * cy);
}

void VelScanner::setFrameSize(int width, int height) {
  frameWidth = width;
  frameHeight = height;
  reconstructionParams.width = width;
  reconstructionParams.height = height;
}

void VelScanner::setScannerPath(const std::string& folder) {
  // Cleared first, so that each early return below leaves file writing switched off, even if an
  // earlier folder was writable.
  folderWritable = false;
  scannerPath = folder;
  if (folder.empty()) return;
  if (scannerPath.back() != '/') scannerPath += '/';
  std::error_code error;
  // Creating a file in a directory takes search permission as well as write permission, so both
  // are asked for. The error_code overload reports a failed lookup as false instead of throwing.
  if (!std::filesystem::is_directory(folder, error) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
    zarn::printLine("scanner folder ", scannerPath, " does not exist or cannot be written: no scanner files are written");
    return;
  }
  folderWritable = true;
}

bool VelScanner::isEmptyKeyframe(const ormo::com::KeyFrameRAWData& keyframe) {
  return keyframe.rgb == nullptr || keyframe.rows <= 0 || keyframe.cols <= 0;
}

bool VelScanner::scanKeyFrame(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe,
                              bool writeFiles) {
  const KeyframeSlot slot = reserveKeyframe(writeFiles);
  return recordKeyframe(reconstructor, keyframe, prepareKeyframe(keyframe, slot), slot);
}

KeyframeSlot VelScanner::reserveKeyframe(bool writeFiles) const {
  KeyframeSlot slot;
  slot.scanner = scannerId;
  // The count is read but not advanced: two reservations without a recording between them get the
  // same index, and once the first is recorded the second is refused.
  slot.index = reconstructionParams.framesCount;
  if (writeFiles && folderWritable) slot.folder = scannerPath;
  return slot;
}

PreparedKeyframe VelScanner::prepareKeyframe(const ormo::com::KeyFrameRAWData& keyframe, const KeyframeSlot& slot) {
  PreparedKeyframe prepared;
  if (isEmptyKeyframe(keyframe)) return prepared;
  poseMatrices(keyframe.pose, prepared.translation, prepared.rotation);
  // A failed write does not stop the recording in memory; the builder later skips a keyframe whose
  // image or depth file it cannot read.
  if (!slot.folder.empty())
    writeKeyframeFiles(slot.folder, slot.index,
                       encodeKeyframeFiles(keyframe, prepared.translation, prepared.rotation));

  prepared.points = acceptedPoints(keyframe);
  prepared.pointColors = keyframe.pointColors;
  prepared.pixelColors = keyframe.colors;
  return prepared;
}

bool VelScanner::recordKeyframe(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe,
                                PreparedKeyframe prepared, const KeyframeSlot& slot) {
  if (isEmptyKeyframe(keyframe)) {
    zarn::printLine("keyframe is empty");
    return false;
  }
  // Tested before anything is changed. A slot with index 4 is accepted while the count is 4 and
  // refused once it is 5 or has gone back to 0.
  if (slot.scanner != scannerId || slot.index != reconstructionParams.framesCount) {
    zarn::printLine("scanKeyFrame: keyframe ", slot.index, " belongs to a scan since reset; not recorded");
    return false;
  }
  // The keyframes define the image size; a size guessed from the principal
  // point could send colour indices past the image.
  setFrameSize(keyframe.cols, keyframe.rows);
  // The pose, depth map and pixel colours of the last keyframe serve getDepthInfo and the
  // matchPointCloudKeyPoints overload without a depth file, so they must come from the same
  // keyframe.
  kfPose = keyframe.pose;
  m_kf_depthMap_filtered = keyframe.depthMap;
  kfPixelColors = std::move(prepared.pixelColors);
  reconstructionParams.translations.push_back(prepared.translation);
  reconstructionParams.rotations.push_back(prepared.rotation);
  // Has to run before pointColors is moved away below, as it still reads the colours, and before
  // savePtImgIdx, which sums the count added here.
  appendPoints(reconstructor, prepared);
  kfPointColors = std::move(prepared.pointColors);
  savePtImgIdx();
  return true;
}

// Enters points, colours and the keyframe count alone: translations, rotations and pointsCount
// stay as they were.
void VelScanner::savePointCloudReconstruction(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe) {
  PreparedKeyframe prepared;
  prepared.points = acceptedPoints(keyframe);
  prepared.pointColors = keyframe.pointColors;
  appendPoints(reconstructor, prepared);
}

void VelScanner::appendPoints(Reconstructor* reconstructor, PreparedKeyframe& prepared) {
  // As many colours as points: the points are those with a colour.
  const std::size_t n = prepared.points.size();
  reconstructionParams.points.insert(reconstructionParams.points.end(), prepared.points.begin(), prepared.points.end());
  reconstructionParams.colors.insert(reconstructionParams.colors.end(), prepared.pointColors.begin(),
                                     prepared.pointColors.begin() + static_cast<std::ptrdiff_t>(n));
  // Without a reconstructor the points still enter the record, just not the source cloud.
  if (n > 0 && reconstructor != nullptr) reconstructor->fillInRTree(prepared.points, prepared.pointColors);
  // A keyframe without points adds a 0, so that entry i goes on describing the i-th counted
  // keyframe and the points of a keyframe start at the sum of the entries before it.
  reconstructionParams.pointsPerFrame.push_back(static_cast<int>(n));
  ++reconstructionParams.framesCount;
}

// Sums from the beginning instead of adding the latest count, so a repeated call changes nothing:
// entries of 100, 0 and 50 give 150.
void VelScanner::savePtImgIdx() {
  int total = 0;
  for (int count : reconstructionParams.pointsPerFrame) total += count;
  reconstructionParams.pointsCount = total;
  // The visibility stays in pointsPerFrame: a matrix of every point against
  // every keyframe would grow with the square of the scan.
  reconstructionParams.ptImgIdx.release();
}

float VelScanner::getDepthInfo(const cv::Point2f& pixel) const {
  return depthAround(m_kf_depthMap_filtered, pixel, medianWindow);
}

bool VelScanner::saveCloudMarker() {
  if (!folderWritable) {
    zarn::printLine("saveCloudMarker: no writable scanner folder, no cloud marker written");
    return false;
  }
  // Keyframes recorded while the builder runs are not part of this save.
  const int keyframes = reconstructionParams.framesCount;
  zarn::printLine("sum of keyframe: ", keyframes);
  try {
    // get() waits for the task, which works on this scanner's members, and rethrows here whatever
    // the task threw. A thread that cannot be started also ends in the handler below.
    return std::async(std::launch::async, &VelScanner::cloudMarkerThread, this, keyframes).get();
  } catch (const std::exception& e) {
    zarn::printLine("saveCloudMarker: ", e.what());
    return false;
  }
}

bool VelScanner::cloudMarkerThread(int keyframeCount) {
  zarn::printLine("yamlFolderPath: ", scannerPath);
  for (int i = 0; i < keyframeCount; ++i) {
    const std::string index = std::to_string(i);
    // The names built here and for the depth file must stay equal to those of keyframeImagePath
    // and keyframeDepthPath, under which the files were written.
    const std::string imagePath = scannerPath + "frame-" + index + ".jpg";
    std::string error;
    const cv::Mat image = readKeyframeImage(imagePath, error);
    if (image.empty()) {
      zarn::printLine("saveCloudMarker: keyframe ", i, " skipped, its image ", imagePath, " ", error);
      // A skipped keyframe adds no frame entry, so the position of an entry in the cloud marker
      // need not be its keyframe's index.
      continue;
    }
    matchPointCloudKeyPoints(image, scannerPath + "depthMap-frame-" + index + ".dm");
  }
  zarn::printLine("\t saving cloudmarker to yaml");
  return saveCloudMarkerDataToYaml("ovra");
}

cv::Mat VelScanner::readKeyframeImage(const std::string& path, std::string& error) const {
  std::string bytes;
  if (!readRegularFile(path, maxKeyframeImageBytes(frameWidth, frameHeight), bytes, error)) return cv::Mat();
  // The header is checked before decoding: a file claiming a far larger
  // image would take gigabytes and minutes to decode and search.
  int width = 0, height = 0;
  if (!jpegFrameSize(bytes, width, height)) {
    error = "is no JPEG image";
    return cv::Mat();
  }
  // The limit is the scanner's current frame size, set by the last recorded keyframe or by a reset
  // since; smaller images pass.
  if (width <= 0 || height <= 0 || width > frameWidth || height > frameHeight) {
    error = "claims " + std::to_string(width) + " x " + std::to_string(height) + " pixels, larger than a keyframe's " +
            std::to_string(frameWidth) + " x " + std::to_string(frameHeight);
    return cv::Mat();
  }
  cv::Mat image;
  try {
    // The matrix header refers to the string's own bytes without copying them, so bytes has to
    // stay alive and unchanged until decoding ends.
    image = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    image.release();
  }
  if (image.empty()) error = "cannot be decoded";
  return image;
}

void VelScanner::matchPointCloudKeyPoints(const cv::Mat& image, const std::string& depthFile) {
  DepthFile file;
  std::string error;
  if (!readDepthFile(depthFile, maxKeyframeDepthFileBytes(frameWidth, frameHeight), file, error)) {
    zarn::printLine("saveCloudMarker: keyframe skipped, its depth file ", depthFile, " ", error);
    return;
  }
  Eigen::Matrix3d R;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R(r, c) = file.rotation.at<double>(r, c);
  // A quaternion passed to Sim3Group carries the scale in its length, so it is normalized to give
  // scale 1. The file's depth already includes the map's scale: a raw depth of 1.5 at scale 2 was
  // stored as 3.0, and scaling it again would misplace the point.
  const Eigen::Quaternionf q(Eigen::Quaterniond(R).normalized().cast<float>());
  const Eigen::Vector3f t(static_cast<float>(file.translation.at<double>(0)),
                          static_cast<float>(file.translation.at<double>(1)),
                          static_cast<float>(file.translation.at<double>(2)));
  const Sophus::Sim3Group<float> pose(q, t);

  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  matcher->extractKeyPointsWithDescriptors(image, descriptors, keypoints);
  // An image without keypoints adds no frame entry at all, unlike one whose keypoints are all
  // rejected in getValidKeypoints.
  if (keypoints.empty()) return;
  getValidKeypoints(keypoints, descriptors, pose, file.colors, file.depthMap);
}

// Depends on recordKeyframe having stored a keyframe; before that the depth map is empty and each
// keypoint is dropped for want of a depth.
void VelScanner::matchPointCloudKeyPoints(const cv::Mat& image) {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  matcher->extractKeyPointsWithDescriptors(image, descriptors, keypoints);
  if (keypoints.empty()) return;
  getValidKeypoints(keypoints, descriptors, kfPose, kfPixelColors, m_kf_depthMap_filtered);
}

// Row k of the kept descriptors belongs to element k of the kept keypoints, points and colours. A
// keypoint must therefore pass every test before anything is appended, and the four appends have
// to stay together.
void VelScanner::getValidKeypoints(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors,
                                   const Sophus::Sim3Group<float>& pose, const std::vector<cv::Point3f>& pixelColors,
                                   const cv::Mat& depthMap) {
  std::vector<cv::KeyPoint> keptKeypoints;
  std::vector<cv::Point3f> keptPoints, keptColors;
  // Starts with no rows but with the width and type of the input, so that the rows pushed below
  // fit and an entry without keypoints keeps the descriptor format.
  cv::Mat keptDescriptors(0, descriptors.cols, descriptors.type());
  const int rows = std::min(static_cast<int>(keypoints.size()), descriptors.rows);
  for (int j = 0; j < rows; ++j) {
    const cv::KeyPoint& keypoint = keypoints[static_cast<std::size_t>(j)];
    // Rejects NaN and negative coordinates before the conversion to int, which would turn -0.5
    // into column 0.
    if (!(keypoint.pt.x >= 0) || !(keypoint.pt.y >= 0)) continue;
    const float depth = depthAround(depthMap, keypoint.pt, medianWindow);
    if (!(depth > 0)) continue;
    const int x = static_cast<int>(keypoint.pt.x), y = static_cast<int>(keypoint.pt.y);
    // Row-major index of the truncated pixel: a keypoint at (10.7, 2.3) in a map 640 wide gives 10
    // + 640 * 2 = 1290.
    const std::size_t colour = static_cast<std::size_t>(x) + static_cast<std::size_t>(depthMap.cols) * y;
    if (colour >= pixelColors.size()) continue;
    // The ray goes through the truncated pixel while the depth is the median around it, so the
    // point may differ slightly from the one recorded for the same pixel.
    const Eigen::Vector3f point = ormo::com::get3DPts(depth, pose, x, y, cameraMatrix);
    keptKeypoints.push_back(keypoint);
    keptDescriptors.push_back(descriptors.row(j));
    keptPoints.emplace_back(point.x(), point.y(), point.z());
    keptColors.push_back(pixelColors[colour]);
  }
  // Running total over the frame entries, which getCachedPointCloud callers use to size their
  // arrays. It is read before the keypoints are moved away below.
  cloudMarkerParams.markerSize += static_cast<int>(keptKeypoints.size());
  cloudMarkerParams.framePoints.push_back(std::move(keptPoints));
  cloudMarkerParams.frameColors.push_back(std::move(keptColors));
  cloudMarkerParams.frameKeypoints.push_back(std::move(keptKeypoints));
  cloudMarkerParams.frameDescriptors.push_back(keptDescriptors);
}

bool VelScanner::saveCloudMarkerDataToYaml(const std::string& baseName) {
  // scannerPath already ends in a separator, so the base name "ovra" gives "ovra_cloudMarker.yaml"
  // inside the folder.
  const std::string path = scannerPath + baseName + "_cloudMarker.yaml";
  if (!ormo::com::writeCloudMarkerFile(path, cloudMarkerParams, cameraMatrix)) {
    zarn::printLine("saveCloudMarker: cannot write ", path);
    return false;
  }
  return true;
}

}  // namespace velan::scanner

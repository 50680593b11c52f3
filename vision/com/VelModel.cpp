/*
 * Reads a keyframe-map file into the model's public lists when the object is constructed. The
 * loader fetches counts and matrices first, then the frames while the storage is still open, and
 * builds points, colours and centre last from matrices already in memory. Declared counts are only
 * upper limits for the tables, which are cut to what is really stored. A parse error on the way
 * empties everything again, so no half-loaded model remains.
 */
#include "vision/com/VelModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "vision/com/KeyPointStorage.h"
#include "kestor/Console.h"
#include "vision/zarn/TextConversions.h"

namespace ormo {
namespace com {

namespace {

// A matrix node as a single-channel double matrix (empty when missing).
cv::Mat readDoubleMatrix(const cv::FileNode& node) {
  // Reshaping to one channel turns channels into columns, so a 5x1 matrix of three-channel
  // elements becomes 5x3 and can be read like a plain table. The conversion to double is what
  // makes the later at<double> and ptr<double> reads valid.
  cv::Mat m;
  if (node.empty()) return m;
  node >> m;
  if (m.empty()) return cv::Mat();
  cv::Mat d;
  m.reshape(1).convertTo(d, CV_64F);
  return d;
}

// Keeps the stored element type, unlike readDoubleMatrix, so descriptors stay as the file holds
// them.
cv::Mat readMatrix(const cv::FileNode& node) {
  cv::Mat m;
  if (!node.empty()) node >> m;
  return m;
}

// A missing key reads as 0 and a negative count is raised to 0, so loops and vector sizes never
// see a negative number.
int readCount(const cv::FileNode& node) { return std::max(0, static_cast<int>(node)); }

// Number of leading rows of a table that hold at least `columns` values.
int storedRows(const cv::Mat& table, int columns) { return table.cols >= columns ? table.rows : 0; }

// A file value truncated toward zero; values beyond the int range are held at
// its ends and NaN gives 0, so no file can make the conversion undefined.
int truncateToInt(double value) {
  // NaN fails both range comparisons below and would reach the cast, so it is caught first.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}

// A colour value truncated to an integer and kept within the byte range.
uchar colorByte(double value) { return cv::saturate_cast<uchar>(truncateToInt(value)); }

}  // namespace

VelModel::VelModel(std::string path) : modelCenter(0, 0, 0) {
  try {
    load(path);
  } catch (const cv::Exception& e) {
    // The load may have filled some lists before it threw. Only OpenCV exceptions are handled
    // here; others leave the constructor.
    clear();
    std::string reason = e.what();
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
      reason.pop_back();
    zarn::printLine("Can't read keyframe map ", path, ": ", reason);
  }
}

void VelModel::clear() {
  points3D.clear();
  levelDescriptors.clear();
  rgbColors.clear();
  frames.clear();
  imagesPoints.clear();
  modelCenter = cv::Point3_<double>(0, 0, 0);
}

void VelModel::load(const std::string& path) {
  if (path.empty()) return;
  cv::FileStorage storage(path, cv::FileStorage::READ);
  if (!storage.isOpened()) return;

  const int pointCount = readCount(storage["Size"]);
  const int levels = readCount(storage["levels"]);
  const cv::Mat points = readDoubleMatrix(storage["Points"]);
  const cv::Mat colors = readDoubleMatrix(storage["RGBColors"]);
  // One entry is pushed per level even when its key is missing, which keeps the list index equal
  // to the level number.
  for (int level = 0; level < levels; ++level)
    levelDescriptors.push_back(readMatrix(storage["Descriptors" + zarn::dIntToString(level)]));

  const int frameCount = readCount(storage["FramesCount"]);
  const cv::Mat table = readDoubleMatrix(storage["ImagesPoints"]);
  // With 3 frames declared and 5 columns stored, 3 are read; with 5 declared and 3 stored, also 3.
  const int columns = std::min(frameCount, table.cols);
  for (int r = 0; r < table.rows; ++r) {
    std::vector<int> row(columns);
    for (int c = 0; c < columns; ++c) row[c] = truncateToInt(table.at<double>(r, c));
    imagesPoints.push_back(std::move(row));
  }
  // Needs the open storage, so it must precede release(); readPoints works on matrices already
  // read and may follow.
  readFrames(storage, frameCount);
  storage.release();

  readPoints(points, colors, pointCount);
}

void VelModel::readFrames(const cv::FileStorage& storage, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string suffix = zarn::dIntToString(i);
    FrameInfo frame;
    // The id equals the index in frames.
    frame.id = i;
    frame.keypoints = readKeyPoints(storage["FrameKeypoints" + suffix]);
    frame.descriptors = readMatrix(storage["FrameDescriptors" + suffix]);
    const cv::Mat T = readDoubleMatrix(storage["FrameT" + suffix]);
    const cv::Mat R = readDoubleMatrix(storage["FrameR" + suffix]);
    // Only a complete pose is taken; anything else keeps the identity.
    if (T.total() == 3 && R.rows == 3 && R.cols == 3) frame.setP(R, T.reshape(1, 3));
    frames.push_back(frame);
  }
}

void VelModel::readPoints(const cv::Mat& points, const cv::Mat& colors, int count) {
  // A declared size of 100 with 80 stored rows gives 80 points; a table with fewer than three
  // columns gives none.
  const int n = std::min(count, storedRows(points, 3));
  // rgbColors can end up shorter than points3D, so check its size before indexing it by point.
  const int colorCount = std::min(n, storedRows(colors, 3));
  // The sums are kept in float, so the centre has float precision although it is stored as double.
  float sx = 0, sy = 0, sz = 0;
  for (int i = 0; i < n; ++i) {
    const double* p = points.ptr<double>(i);
    points3D.emplace_back(p[0], p[1], p[2]);
    sx += static_cast<float>(p[0]);
    sy += static_cast<float>(p[1]);
    sz += static_cast<float>(p[2]);
  }
  for (int i = 0; i < colorCount; ++i) {
    const double* c = colors.ptr<double>(i);
    rgbColors.emplace_back(colorByte(c[0]), colorByte(c[1]), colorByte(c[2]));
  }
  // Avoids dividing by zero and leaves the centre at the origin for an empty model.
  if (n > 0) {
    const float divisor = static_cast<float>(n);
    modelCenter = cv::Point3_<double>(sx / divisor, sy / divisor, sz / divisor);
  }
}

cv::Mat VelModel::getDescriptors(int level) {
  if (level < 0 || level >= static_cast<int>(levelDescriptors.size())) return cv::Mat();
  return levelDescriptors[level];
}

}  // namespace com
}  // namespace ormo

/*
 * Stores cloud markers as YAML text and loads them back, passing the text through memory in both
 * directions. Loading runs from readFile to readBlock for each frame, and from there to readers
 * for points, keypoints and matrices that check structure and ranges before converting values.
 * These helpers refuse input by throwing BadFile, which readCloudMarkerFile turns into false and a
 * message. The writer's flat sequences carry no per-point structure, so the reader regroups them
 * by the same fixed counts.
 */
#include "vision/com/CloudMarkerFile.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "vision/com/KeyPointStorage.h"

namespace ormo {
namespace com {

namespace {

// A refused file; the message says why.
struct BadFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr size_t kNumbersPerPoint = 3;
constexpr size_t kNumbersPerKeyPoint = 7;
// One key each for points, colours, keypoints and descriptors; readFile uses this to bound the
// frame count.
constexpr size_t kKeysPerBlock = 4;

// A coordinate written without a decimal point parses as an integer node, so both kinds must be
// accepted.
bool isNumber(const cv::FileNode& n) { return n.isInt() || n.isReal(); }

// The numbers of a flat sequence, or of a sequence of `group`-number
// sequences, in order. Throws BadFile for any other node.
std::vector<double> readNumberGroups(const cv::FileNode& node, size_t group, const std::string& key) {
  if (node.isNone()) throw BadFile("key " + key + " is missing");
  if (!node.isSeq()) throw BadFile(key + " is not a sequence");
  std::vector<double> numbers;
  numbers.reserve(node.size());
  // The first entry decides the layout for the whole sequence. A mixed sequence is refused in
  // either case: a number fails the nested check and a sequence fails the number check. An empty
  // sequence counts as flat and yields no numbers.
  const bool nested = node.size() > 0 && node[0].isSeq();
  for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) {
    const cv::FileNode entry = *it;
    if (nested) {
      if (!entry.isSeq() || entry.size() != group)
        throw BadFile(key + " holds an entry that is not " + std::to_string(group) + " numbers");
      for (size_t k = 0; k < group; ++k) {
        if (!isNumber(entry[static_cast<int>(k)])) throw BadFile(key + " holds a value that is not a number");
        numbers.push_back(static_cast<double>(entry[static_cast<int>(k)]));
      }
    } else {
      if (!isNumber(entry)) throw BadFile(key + " holds a value that is not a number");
      numbers.push_back(static_cast<double>(entry));
    }
  }
  // Callers step through the result in strides of group and index inside each stride without
  // further checks, so a partial last group must not get through. With group 3, six numbers pass
  // as two points and seven are refused.
  if (numbers.size() % group != 0)
    throw BadFile(key + " does not hold " + std::to_string(group) + " numbers per entry");
  return numbers;
}

// Tested on the double before narrowing: 1e39 is finite as a double but lies beyond the float
// range, so it is refused.
bool finiteFloat(double v) { return std::isfinite(v) && std::abs(v) <= std::numeric_limits<float>::max(); }

// Converting a double outside the int range is undefined behaviour, so this has to run before any
// such cast.
bool intRange(double v) {
  return std::isfinite(v) && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

std::vector<cv::Point3_<float>> readPoints(const cv::FileNode& node, const std::string& key) {
  const std::vector<double> v = readNumberGroups(node, kNumbersPerPoint, key);
  std::vector<cv::Point3_<float>> points;
  points.reserve(v.size() / kNumbersPerPoint);
  for (size_t k = 0; k < v.size(); k += kNumbersPerPoint) {
    if (!finiteFloat(v[k]) || !finiteFloat(v[k + 1]) || !finiteFloat(v[k + 2]))
      throw BadFile(key + " holds a value that is not a finite number");
    points.emplace_back(static_cast<float>(v[k]), static_cast<float>(v[k + 1]), static_cast<float>(v[k + 2]));
  }
  return points;
}

std::vector<cv::KeyPoint> readKeyPointList(const cv::FileNode& node, const std::string& key) {
  // This first pass only validates; the doubles are then discarded, apart from their count, and
  // the node is read again into keypoints.
  const std::vector<double> v = readNumberGroups(node, kNumbersPerKeyPoint, key);
  for (size_t k = 0; k < v.size(); k += kNumbersPerKeyPoint) {
    // Offsets 0 to 4 become floats, while 5 and 6 become ints and need the other range test.
    for (size_t f = 0; f < 5; ++f)
      if (!finiteFloat(v[k + f])) throw BadFile(key + " holds a value that is not a finite number");
    if (!intRange(v[k + 5]) || !intRange(v[k + 6])) throw BadFile(key + " holds an octave or class id out of range");
  }
  // The structure and the ranges are checked, so the shared reader converts safely.
  std::vector<cv::KeyPoint> keypoints = readKeyPoints(node);
  if (keypoints.size() != v.size() / kNumbersPerKeyPoint) throw BadFile(key + " could not be read");
  return keypoints;
}

// Channels of an OpenCV matrix element type such as "f" or "3f"; 0 when the
// text is not one.
int channelsOf(const std::string& dt) {
  static const std::string kDepths = "ucwsifdh";
  // A letter alone means one channel. "3f" gives 3, while "5f" and "f3" match neither form and
  // give 0.
  if (dt.size() == 1 && kDepths.find(dt[0]) != std::string::npos) return 1;
  if (dt.size() == 2 && dt[0] >= '1' && dt[0] <= '4' && kDepths.find(dt[1]) != std::string::npos) return dt[0] - '0';
  return 0;
}

// A matrix node whose header agrees with its data, read without allocating
// more than the file holds.
cv::Mat readMatrix(const cv::FileNode& node, const std::string& key) {
  if (node.isNone()) throw BadFile("key " + key + " is missing");
  if (!node.isMap()) throw BadFile(key + " is not a matrix");
  const cv::FileNode rows = node["rows"], cols = node["cols"], dt = node["dt"], data = node["data"];
  if (!rows.isInt() || !cols.isInt() || !dt.isString() || !data.isSeq()) throw BadFile(key + " is not a matrix");
  const int r = static_cast<int>(rows), c = static_cast<int>(cols);
  const int channels = channelsOf(dt.string());
  if (r < 0 || c < 0 || channels == 0) throw BadFile(key + " has an invalid matrix header");
  // Widened before multiplying, since a header of 65536 x 65536 would overflow int. Two ints and
  // at most 4 channels stay below 2^64, so the product cannot wrap and match a small data list by
  // accident.
  const unsigned long long values = static_cast<unsigned long long>(r) * static_cast<unsigned long long>(c) *
                                    static_cast<unsigned long long>(channels);
  if (values != data.size())
    throw BadFile(key + " holds a different number of values than its header says");
  cv::Mat m;
  // The result has 0 rows whatever the header's row count was, so a 5 x 0 matrix only fits a block
  // without points.
  if (r == 0 || c == 0) return m;
  node >> m;
  if (m.rows != r || m.cols != c) throw BadFile(key + " could not be read");
  // Only floating-point elements can be NaN or infinite; integer descriptors need no scan.
  if ((m.depth() == CV_32F || m.depth() == CV_64F) && !cv::checkRange(m))
    throw BadFile(key + " holds a value that is not a finite number");
  return m;
}

void readBlock(const cv::FileStorage& storage, int i, CloudMarkerParameters& marker) {
  const std::string index = std::to_string(i);
  const std::string pointsKey = "Points" + index, colorsKey = "RGBColors" + index;
  const std::string keypointsKey = "FrameKeypoints" + index, descriptorsKey = "FrameDescriptors" + index;
  // All four parts are read into locals and compared before anything is appended, so the marker's
  // lists grow together and entry k means the same frame in each.
  std::vector<cv::Point3_<float>> points = readPoints(storage[pointsKey], pointsKey);
  std::vector<cv::Point3_<float>> colors = readPoints(storage[colorsKey], colorsKey);
  std::vector<cv::KeyPoint> keypoints = readKeyPointList(storage[keypointsKey], keypointsKey);
  cv::Mat descriptors = readMatrix(storage[descriptorsKey], descriptorsKey);
  if (colors.size() != points.size() || keypoints.size() != points.size() ||
      static_cast<size_t>(descriptors.rows) != points.size())
    throw BadFile("block " + index + " holds " + std::to_string(points.size()) + " points, " +
                  std::to_string(colors.size()) + " colours, " + std::to_string(keypoints.size()) +
                  " keypoints and " + std::to_string(descriptors.rows) + " descriptor rows");
  // Blocks without descriptors have no meaningful type or width and are passed over. Comparing
  // with every earlier block, not just the previous one, keeps an empty block from hiding a
  // mismatch between its neighbours.
  for (const cv::Mat& earlier : marker.frameDescriptors)
    if (!earlier.empty() && !descriptors.empty() &&
        (earlier.type() != descriptors.type() || earlier.cols != descriptors.cols))
      throw BadFile("block " + index + " holds descriptors of another type or width");
  marker.framePoints.push_back(std::move(points));
  marker.frameColors.push_back(std::move(colors));
  marker.frameKeypoints.push_back(std::move(keypoints));
  marker.frameDescriptors.push_back(descriptors);
}

void readFile(const std::string& path, CloudMarkerParameters& marker) {
  // Probed first, so that a missing file does not make OpenCV log an error of its own.
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  if (path.empty() || !probe) throw BadFile("the file cannot be opened");
  // The stream was opened at its end, so tellg gives the file size; its failure value -1 is caught
  // here too.
  if (probe.tellg() <= 0) throw BadFile("the file is empty");
  // Read through memory: OpenCV would take parts of the path itself (such as
  // a '?') as options and open another file.
  probe.seekg(0);
  const std::string text((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
  cv::FileStorage storage;
  if (!storage.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY))
    throw BadFile("the file cannot be opened");
  const cv::FileNode root = storage.root();
  if (!root.isMap()) throw BadFile("the file holds no mapping");
  const cv::FileNode count = storage["FramesCount"];
  if (!count.isInt()) throw BadFile("FramesCount is missing or not an integer");
  // A root with 11 entries, three general keys and two blocks of four, admits a count of 2 (8 <=
  // 11) but not 3 (12 > 11). The sign is tested first, so the cast to size_t never sees a negative
  // count.
  const int frames = static_cast<int>(count);
  // Every block has four keys of its own, so a larger count cannot be backed by the file.
  if (frames < 0 || static_cast<size_t>(frames) * kKeysPerBlock > root.size())
    throw BadFile("FramesCount " + std::to_string(frames) + " does not fit the file");
  const cv::FileNode size = storage["MarkerSize"];
  marker.markerSize = size.isInt() ? static_cast<int>(size) : 0;
  // Blocks are appended as they pass, so a throw from a later one leaves a partly filled marker
  // for the caller to reset.
  for (int i = 0; i < frames; ++i) readBlock(storage, i, marker);
}

// Used on OpenCV exception texts, which can end in a line break. The cast is needed because
// std::isspace is undefined for negative char values.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

void writeFlatPoints(cv::FileStorage& storage, const std::string& name, const std::vector<cv::Point3_<float>>& points) {
  // "[:" opens a flow sequence, which keeps the numbers inline; two points become six plain
  // numbers in a row.
  storage << name << "[:";
  for (const cv::Point3_<float>& p : points) storage << p.x << p.y << p.z;
  storage << "]";
}

}  // namespace

bool writeCloudMarkerFile(const std::string& path, const CloudMarkerParameters& marker, const cv::Mat& cameraMatrix) {
  // The loop below indexes all four lists with one j, so their lengths must agree. A mismatch
  // returns before the target file is touched.
  const size_t entries = marker.frameDescriptors.size();
  if (marker.frameKeypoints.size() != entries || marker.framePoints.size() != entries ||
      marker.frameColors.size() != entries)
    return false;
  try {
    // Written through memory so that the path is used exactly as given
    // (OpenCV would read options out of it, such as a '?').
    cv::FileStorage storage(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    if (!storage.isOpened()) return false;
    cv::Mat K;
    // Stored as double whatever element type the caller's matrix has.
    cameraMatrix.convertTo(K, CV_64F);
    storage << "FramesCount" << static_cast<int>(entries);
    storage << "MarkerSize" << marker.markerSize;
    storage << "CamMatrix" << K;
    for (size_t j = 0; j < entries; ++j) {
      const std::string index = std::to_string(j);
      writeFlatPoints(storage, "Points" + index, marker.framePoints[j]);
      writeFlatPoints(storage, "RGBColors" + index, marker.frameColors[j]);
      writeKeyPointsFlat(storage, "FrameKeypoints" + index, marker.frameKeypoints[j]);
      storage << "FrameDescriptors" + index << marker.frameDescriptors[j];
    }
    // The text is complete before the output file is opened and truncated, so an OpenCV error
    // while formatting leaves an existing file as it was.
    const std::string text = storage.releaseAndGetString();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the state is tested, so that a failure while flushing the last bytes also
    // yields false.
    out.close();
    return static_cast<bool>(out);
  } catch (const cv::Exception&) {
    return false;
  }
}

bool readCloudMarkerFile(const std::string& path, CloudMarkerParameters& marker, std::string& error) {
  marker = CloudMarkerParameters();
  error.clear();
  // BadFile and cv::Exception both derive from std::exception, so the general handler has to stay
  // last or it would swallow their specific messages.
  try {
    readFile(path, marker);
    return true;
  } catch (const BadFile& e) {
    error = e.what();
  } catch (const cv::Exception& e) {
    error = "the file cannot be parsed: " + trimmed(e.what());
  } catch (const std::exception& e) {
    error = std::string("the file cannot be read: ") + e.what();
  }
  // Drops whatever was read before the failure: if block 3 is refused, blocks 0 to 2 are already
  // in the marker.
  marker = CloudMarkerParameters();
  return false;
}

}  // namespace com
}  // namespace ormo

/*
 * Reads keypoints from a file node in either layout and writes them in the flat one. The reader
 * builds nested entries as it meets them and gathers loose numbers, which it cuts into groups
 * after the loop. Both paths go through one helper, whose number order must match the order the
 * writer streams.
 */
#include "vision/com/KeyPointStorage.h"

namespace ormo {
namespace com {

namespace {

constexpr size_t kNumbersPerKeyPoint = 7;

cv::KeyPoint keyPointFrom(const double* v) {
  return cv::KeyPoint(static_cast<float>(v[0]), static_cast<float>(v[1]),
                      static_cast<float>(v[2]), static_cast<float>(v[3]),
                      static_cast<float>(v[4]), static_cast<int>(v[5]), static_cast<int>(v[6]));
}

}  // namespace

std::vector<cv::KeyPoint> readKeyPoints(const cv::FileNode& node) {
  std::vector<cv::KeyPoint> keypoints;
  if (node.empty() || !node.isSeq()) return keypoints;
  std::vector<double> flat;
  for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) {
    const cv::FileNode entry = *it;
    if (entry.isSeq()) {
      if (entry.size() < kNumbersPerKeyPoint) continue;
      double v[kNumbersPerKeyPoint];
      for (size_t k = 0; k < kNumbersPerKeyPoint; ++k) v[k] = static_cast<double>(entry[k]);
      keypoints.push_back(keyPointFrom(v));
    } else if (entry.isReal() || entry.isInt()) {
      // A flat keypoint spans several sequence entries, so its numbers wait here; in a mixed list
      // the nested keypoints come out first.
      flat.push_back(static_cast<double>(entry));
    }
  }
  // The bound drops an incomplete tail: 16 numbers give keypoints starting at 0 and 7, and the
  // last two are ignored.
  for (size_t k = 0; k + kNumbersPerKeyPoint <= flat.size(); k += kNumbersPerKeyPoint)
    keypoints.push_back(keyPointFrom(&flat[k]));
  return keypoints;
}

void writeKeyPointsFlat(cv::FileStorage& storage, const std::string& name,
                        const std::vector<cv::KeyPoint>& keypoints) {
  storage << name << "[:";
  for (const cv::KeyPoint& k : keypoints)
    storage << k.pt.x << k.pt.y << k.size << k.angle << k.response << k.octave << k.class_id;
  storage << "]";
}

}  // namespace com
}  // namespace ormo

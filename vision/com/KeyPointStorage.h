// Keypoint lists in OpenCV file storages (YAML, XML, JSON).
//
// A keypoint is stored as seven numbers: x, y, size, angle, response, octave,
// class id. OpenCV 4 writes a list as a sequence of seven-number sequences
// (nested); older files hold one flat sequence of seven numbers per keypoint.
// The reader accepts both; the writer writes the flat layout that the
// system's own files use.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace ormo {
namespace com {

// The keypoints of a nested or flat list node. A missing or non-sequence node
// gives an empty list; an incomplete last keypoint of a flat list and nested
// entries of fewer than seven numbers are skipped.
std::vector<cv::KeyPoint> readKeyPoints(const cv::FileNode& node);

// Writes the keypoints under name as one flat flow sequence of seven numbers per keypoint.
void writeKeyPointsFlat(cv::FileStorage& storage, const std::string& name,
                        const std::vector<cv::KeyPoint>& keypoints);

}  // namespace com
}  // namespace ormo

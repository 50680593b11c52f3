// The two files a recorded keyframe leaves in the scanner folder.
//
// Keyframe i leaves "frame-<i>.jpg" (its colour image) and
// "depthMap-frame-<i>.dm" (its depth file: "depthMap", "colors",
// "translation", "rotation"). Both are made from the keyframe alone, so the
// scanner encodes and writes them without holding any lock of its record.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/com/KeyFrameRAWData.h"

namespace velan::scanner {

std::string keyframeImagePath(const std::string& folder, int index);
std::string keyframeDepthPath(const std::string& folder, int index);

// The encoded contents of a keyframe's files; one left empty could not be encoded.
struct KeyframeFiles {
  std::vector<uchar> jpeg;
  std::string depthText;
};

// The colour image as JPEG (the buffer's R, G, B written as B, G, R, each
// float turned into the nearest byte, saturated) and the depth file: depth
// in the map's scale (-1 where the keyframe has none), the pixel colours and
// the pose's translation and rotation (3 x 1 and 3 x 3 double).
KeyframeFiles encodeKeyframeFiles(const ormo::com::KeyFrameRAWData& keyframe, const cv::Mat& translation,
                                  const cv::Mat& rotation);

// Writes the files of keyframe `index` into folder, after removing earlier
// files of that index, so that a failed write cannot leave an earlier
// scan's file to be paired with this keyframe. A file that is not written
// completely is removed again; false (one console line per file) then.
bool writeKeyframeFiles(const std::string& folder, int index, const KeyframeFiles& files);

}  // namespace velan::scanner

// Files of a sequence folder, in the layout of the TUM RGB-D benchmark:
//
//   frame_000000.png ...  the images (grey, or colour stored as a normal PNG:
//                         the file's pixels are in the usual colour order)
//   depth_000000.png ...  16-bit PNG, value = depth in metres * 5000, 0 = no depth
//   groundtruth.txt       one line per frame: "timestamp tx ty tz qx qy qz qw",
//                         camera-to-world, timestamp = index / fps
//   intrinsics.txt        one line "fx fy cx cy"
//
// Every function throws FileError when a file cannot be written, read or parsed.
#pragma once

#include "tools/scene/Camera.h"

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace scene {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StampedPose {
  double timestamp = 0.0;
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();  // camera-to-world
};
using StampedPoses = std::vector<StampedPose, Eigen::aligned_allocator<StampedPose>>;

// Depth scale of the depth PNGs: 5000 units per metre (0.2 mm steps, at most 13.107 m).
constexpr double kDepthPngScale = 5000.0;

std::string frameFileName(int index);  // "frame_000042.png"
std::string depthFileName(int index);  // "depth_000042.png"
constexpr const char* kGroundTruthFileName = "groundtruth.txt";
constexpr const char* kIntrinsicsFileName = "intrinsics.txt";

// Quaternions are written normalised with qw >= 0; timestamps with 6 decimals,
// translations and quaternions with 9.
void writeGroundTruth(const std::string& path, const StampedPoses& poses);
// Skips empty lines and lines starting with '#' (the benchmark's comments).
StampedPoses readGroundTruth(const std::string& path);

// depth: CV_32F metres. Depths that are not positive, not finite or beyond the
// 16-bit range are written as 0 (no depth) rather than clipped to a wrong value.
void writeDepthPng(const std::string& path, const cv::Mat& depth);
// CV_32F metres, 0 where the file holds 0.
cv::Mat readDepthPng(const std::string& path);

// Each number in the shortest form that reads back exactly ("512 512 320 240").
void writeIntrinsics(const std::string& path, const PinholeCamera& camera);
// fx, fy, cx, cy from the file; width and height are not stored there and are
// taken from the arguments.
PinholeCamera readIntrinsics(const std::string& path, int width, int height);

}  // namespace scene

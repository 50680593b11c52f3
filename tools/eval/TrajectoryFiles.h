// Reading an estimated trajectory and its ground truth, and pairing their
// poses frame by frame.
//
// Both files are in TUM format, one pose per line: "timestamp tx ty tz qx qy
// qz qw", camera-to-world. The estimate's quaternion may carry the scale of a
// similarity as its norm; only its direction (the rotation) is used. A
// tracker writes no line for a frame it lost, so lines are paired by their
// timestamps, never by their line numbers.
#pragma once

#include "tools/eval/TrajectoryMetrics.h"
#include "tools/scene/SequenceFiles.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace eval {

// A file that cannot be read or parsed, or inputs that cannot be compared.
class EvalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Both read every pose of the file, sorted by timestamp. They throw EvalError
// naming the file (and the line) when it cannot be read, a line is not 8
// numbers or has a zero quaternion, two lines share a timestamp, or the file
// holds no pose.
scene::StampedPoses readTrajectory(const std::string& path);
scene::StampedPoses readGroundTruth(const std::string& path);

struct Association {
  std::vector<PosePair> pairs;        // in ground-truth order
  std::vector<std::size_t> frames;    // ground-truth frame index (line order) of each pair
  std::size_t trackedFrames = 0;      // estimated poses that found their ground-truth frame
  std::size_t unmatched = 0;          // estimated poses without one
};

// Pairs each estimated pose with the ground-truth frame of the nearest
// timestamp, when it is closer than a quarter of the ground truth's smallest
// frame spacing (so no two frames can claim one pose). Frames before
// firstFrame count as tracked but give no pair. Throws EvalError when two
// estimated poses fall on one frame.
Association associate(const scene::StampedPoses& estimate, const scene::StampedPoses& truth, std::size_t firstFrame);

}  // namespace eval

#include "tools/eval/TrajectoryFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace eval {

namespace {

// Used when the ground truth has a single frame and so no spacing.
constexpr double kSingleFrameTolerance = 1e-3;

scene::StampedPoses readSorted(const std::string& path, const char* what) {
  scene::StampedPoses poses;
  try {
    poses = scene::readGroundTruth(path);
  } catch (const scene::FileError& e) {
    throw EvalError(std::string(what) + ": " + e.what());
  }
  if (poses.empty()) throw EvalError(std::string(what) + ": no pose in '" + path + "'");
  std::stable_sort(poses.begin(), poses.end(),
                   [](const scene::StampedPose& a, const scene::StampedPose& b) { return a.timestamp < b.timestamp; });
  for (std::size_t i = 1; i < poses.size(); ++i) {
    if (poses[i].timestamp == poses[i - 1].timestamp) {
      throw EvalError(std::string(what) + ": '" + path + "' has two poses with timestamp " +
                      std::to_string(poses[i].timestamp));
    }
  }
  return poses;
}

double matchTolerance(const scene::StampedPoses& truth) {
  double gap = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < truth.size(); ++i) gap = std::min(gap, truth[i].timestamp - truth[i - 1].timestamp);
  return std::isfinite(gap) ? gap / 4 : kSingleFrameTolerance;
}

// Index of the ground-truth frame nearest to the timestamp within the tolerance, or -1.
long nearestFrame(const scene::StampedPoses& truth, double timestamp, double tolerance) {
  const auto after = std::lower_bound(truth.begin(), truth.end(), timestamp,
                                      [](const scene::StampedPose& p, double t) { return p.timestamp < t; });
  long best = -1;
  double bestDistance = tolerance;
  for (auto it : {after, after == truth.begin() ? truth.end() : after - 1}) {
    if (it == truth.end()) continue;
    const double distance = std::abs(it->timestamp - timestamp);
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = static_cast<long>(it - truth.begin());
    }
  }
  return best;
}

}  // namespace

scene::StampedPoses readTrajectory(const std::string& path) { return readSorted(path, "trajectory"); }
scene::StampedPoses readGroundTruth(const std::string& path) { return readSorted(path, "ground truth"); }

Association associate(const scene::StampedPoses& estimate, const scene::StampedPoses& truth, std::size_t firstFrame) {
  const double tolerance = matchTolerance(truth);
  std::vector<long> estimateOfFrame(truth.size(), -1);
  Association result;
  for (std::size_t i = 0; i < estimate.size(); ++i) {
    const long nearest = nearestFrame(truth, estimate[i].timestamp, tolerance);
    if (nearest < 0) {
      ++result.unmatched;
      continue;
    }
    const std::size_t frame = static_cast<std::size_t>(nearest);
    if (estimateOfFrame[frame] >= 0) {
      const double earlier = estimate[static_cast<std::size_t>(estimateOfFrame[frame])].timestamp;
      throw EvalError("trajectory: two poses (timestamps " + std::to_string(earlier) + " and " +
                      std::to_string(estimate[i].timestamp) + ") fall on ground-truth frame " + std::to_string(frame));
    }
    estimateOfFrame[frame] = static_cast<long>(i);
    ++result.trackedFrames;
  }
  for (std::size_t frame = firstFrame; frame < truth.size(); ++frame) {
    const long i = estimateOfFrame[frame];
    if (i < 0) continue;
    const scene::StampedPose& e = estimate[static_cast<std::size_t>(i)];
    PosePair pair;
    pair.estimatedCentre = e.pose.translation();
    pair.estimatedRotation = Eigen::Quaterniond(e.pose.linear());
    pair.truth = truth[frame].pose;
    result.pairs.push_back(pair);
    result.frames.push_back(frame);
  }
  return result;
}

}  // namespace eval

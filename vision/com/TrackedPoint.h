// A point followed by optical flow, with an optional attached 3D point.
#pragma once

#include <opencv2/core.hpp>

namespace ormo {
namespace com {

struct TrackedPoint {
  cv::Point_<double> prevPoint;   // position before the last optical-flow update
  cv::Point_<double> currPoint;   // current position
  cv::Point_<double> startPoint;  // position at creation
  cv::Point_<double> refPoint;    // position at creation; key of the attached 3D point
  float flowError = 0.f;          // error of the last optical-flow update
  bool has3d = false;
  cv::Point3_<double> point3d;    // the attached 3D point; zero when none
  bool draw = false;

  TrackedPoint() = default;
  // A new point at p: every position is p, nothing attached.
  explicit TrackedPoint(const cv::Point_<double>& p)
      : prevPoint(p), currPoint(p), startPoint(p), refPoint(p) {}
  TrackedPoint(const TrackedPoint&) = default;
  TrackedPoint& operator=(const TrackedPoint&) = default;
  // Moving a tracked point copies every field (they are all plain values).
  TrackedPoint(TrackedPoint&& other) noexcept = default;
  TrackedPoint& operator=(TrackedPoint&&) noexcept = default;
};

}  // namespace com
}  // namespace ormo

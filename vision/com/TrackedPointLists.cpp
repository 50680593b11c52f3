/*
 * Builds lists of optical-flow points, reads them out as plain coordinates and thins them. Points
 * enter bare or with a 3D point. A flow step then shifts each survivor's current position into
 * prevPoint, while refPoint keeps its value and so can serve as the key when 3D points are
 * attached later. Both filtering functions collect the survivors in a second list and swap it in
 * at the end. No state is held here beyond the lists passed in.
 */
#include "vision/com/TrackedPointLists.h"

#include <algorithm>

#include "kestor/Console.h"

namespace ormo {
namespace com {

namespace {

// Points whose optical-flow error reaches this are lost.
constexpr float kMaxFlowError = 20.0f;

TrackedPoint trackedWith3d(const cv::Point_<double>& p, const cv::Point3_<double>& X) {
  TrackedPoint t(p);
  t.has3d = true;
  t.point3d = X;
  return t;
}

}  // namespace

void keyPointsToTrackedPoints(const std::vector<cv::Point_<float>>& positions, std::vector<TrackedPoint>& tracked) {
  for (const cv::Point_<float>& p : positions) tracked.emplace_back(cv::Point_<double>(p));
}

void pointsToTrackedPoints(std::vector<TrackedPoint>& tracked, const std::vector<cv::Point3_<double>>& points3d,
                           const std::vector<cv::Point_<double>>& points2d) {
  const std::size_t n = std::min(points2d.size(), points3d.size());
  for (std::size_t i = 0; i < n; ++i) tracked.push_back(trackedWith3d(points2d[i], points3d[i]));
}

void trackedPointsToPoints(std::vector<cv::Point_<float>>& out, const std::vector<TrackedPoint>& tracked) {
  for (const TrackedPoint& t : tracked) out.emplace_back(t.currPoint);
}

void trackedPointsTo3d2d(const std::vector<TrackedPoint>& tracked, std::vector<cv::Point3_<double>>& out3d,
                         std::vector<cv::Point_<double>>& out2d) {
  out3d.clear();
  out2d.clear();
  // Entry i of both outputs belongs to tracked[i], because has3d is not consulted: a point without
  // an attached 3D point still adds its point3d value.
  for (const TrackedPoint& t : tracked) {
    out3d.push_back(t.point3d);
    out2d.push_back(t.prevPoint);
  }
}

void filteringTrackedPointsTo2d3dPoints(std::vector<unsigned char> status, std::vector<float> errors,
                                        std::vector<cv::Point_<float>> newPositions,
                                        std::vector<TrackedPoint>& tracked, std::vector<cv::Point3_<double>>& out3d,
                                        std::vector<cv::Point_<double>>& out2d) {
  const std::size_t n = tracked.size();
  // Runs before anything is written, so a mismatch leaves all lists as they were. Surplus errors
  // or positions are tolerated and ignored.
  if (status.size() != n || errors.size() < n || newPositions.size() < n) {
    zarn::printLine("ERR: Something wrong with optical flow result!!!!");
    return;
  }
  std::vector<TrackedPoint> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The negated comparison also drops a NaN error, which a plain >= test would let through. An
    // error of 19.9 stays, 20.0 goes.
    if (status[i] == 0 || !(errors[i] < kMaxFlowError)) continue;
    TrackedPoint t = tracked[i];
    // Has to come before currPoint is overwritten, or the old position would be lost.
    t.prevPoint = t.currPoint;
    t.currPoint = cv::Point_<double>(newPositions[i]);
    t.flowError = errors[i];
    if (t.has3d) {
      out3d.push_back(t.point3d);
      out2d.push_back(t.currPoint);
    }
    kept.push_back(t);
  }
  tracked.swap(kept);
}

void filteringTrackedPointsBy2dPoints(std::vector<TrackedPoint>& tracked,
                                      const std::vector<cv::Point_<double>>& points2d,
                                      const std::vector<cv::Point3_<double>>& points3d) {
  const std::size_t n = std::min(points2d.size(), points3d.size());
  std::vector<TrackedPoint> kept;
  for (std::size_t i = 0; i < n; ++i) {
    const cv::Point_<double>& p = points2d[i];
    // Coordinates are compared exactly, so points2d must carry unchanged refPoint values. If the
    // same 2D point occurs twice, the same tracked point is kept twice, each copy with the 3D
    // point of its own index.
    for (TrackedPoint& t : tracked) {
      if (t.refPoint.x != p.x || t.refPoint.y != p.y) continue;
      t.has3d = true;
      t.point3d = points3d[i];
      kept.push_back(t);
      break;
    }
  }
  // Tracked points that no 2D point matched disappear here; with either input list empty, the
  // tracked list ends up empty.
  tracked.swap(kept);
}

void drawAndFilterTrackedPoints(std::vector<TrackedPoint>& out, cv::Mat&, const std::vector<TrackedPoint>& in) {
  for (const TrackedPoint& t : in)
    if (t.draw) out.push_back(t);
}

}  // namespace com
}  // namespace ormo

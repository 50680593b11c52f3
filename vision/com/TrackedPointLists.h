// Lists of optical-flow points (TrackedPoint): creation from positions,
// read-out as 2D/3D lists, and the update after one optical-flow step.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "vision/com/TrackedPoint.h"

namespace ormo {
namespace com {

// Appends one fresh tracked point per position (nothing attached).
void keyPointsToTrackedPoints(const std::vector<cv::Point_<float>>& positions, std::vector<TrackedPoint>& tracked);

// Appends one tracked point per 2D point i with 3D point i attached. Only as
// many points as both lists hold are added.
void pointsToTrackedPoints(std::vector<TrackedPoint>& tracked, const std::vector<cv::Point3_<double>>& points3d,
                           const std::vector<cv::Point_<double>>& points2d);

// Appends each current position, in float (the output is not cleared).
void trackedPointsToPoints(std::vector<cv::Point_<float>>& out, const std::vector<TrackedPoint>& tracked);

// Empties both outputs, then appends each point3d and each prevPoint.
void trackedPointsTo3d2d(const std::vector<TrackedPoint>& tracked, std::vector<cv::Point3_<double>>& out3d,
                         std::vector<cv::Point_<double>>& out2d);

// Applies one optical-flow step: a point whose status is set and whose error
// is below 20 moves to its new position (the old one becomes prevPoint) and
// stays; every other point is dropped. Points with a 3D point add it and the
// new position to the outputs (not cleared). A status list whose length
// differs from the tracked list (or a shorter error or position list) prints
// "ERR: Something wrong with optical flow result!!!!" and changes nothing.
void filteringTrackedPointsTo2d3dPoints(std::vector<unsigned char> status, std::vector<float> errors,
                                        std::vector<cv::Point_<float>> newPositions,
                                        std::vector<TrackedPoint>& tracked, std::vector<cv::Point3_<double>>& out3d,
                                        std::vector<cv::Point_<double>>& out2d);

// For each 2D point i in order, the first tracked point whose refPoint equals it
// exactly gets 3D point i attached and is copied into the new list, which
// replaces the tracked list. Only as many points as both lists hold are used.
void filteringTrackedPointsBy2dPoints(std::vector<TrackedPoint>& tracked,
                                      const std::vector<cv::Point_<double>>& points2d,
                                      const std::vector<cv::Point3_<double>>& points3d);

// Appends every input point whose draw flag is set to the output; the image is not touched.
void drawAndFilterTrackedPoints(std::vector<TrackedPoint>& out, cv::Mat& image, const std::vector<TrackedPoint>& in);

}  // namespace com
}  // namespace ormo

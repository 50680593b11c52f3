// Marker-space points of keypoints found on a planar image marker.
//
// The marker is the plane z = 0; its origin is the centre of the marker image,
// x points right, y down, and the longer image side spans 1.0 marker units.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace ormo {
namespace com {

// longerSide = max(columns, rows); the halves are the image's half width and
// half height divided by scale (the scale divides only the halves).
void getScalingFactor(float scale, const cv::Mat& image, float& longerSide, float& halfWidth,
                      float& halfHeight);

// Appends the marker point of every keypoint of the marker image, in order,
// behind the points already in worldPoints.
void initWorldPtsOfFrameInfo(float scale, cv::Mat& image,
                             std::vector<cv::Point3_<double>>& worldPoints,
                             std::vector<cv::KeyPoint>& keypoints);

// The keypoints were found in a synthetic view whose homography maps
// marker-image pixels to view pixels. Moves every keypoint back to its
// position in the marker image and appends its marker point (on z = 0).
// viewImage has the size of the marker image and gives the scaling.
void calculate3dPointsFrom2DMarker(float scale, const cv::Mat& viewImage,
                                   std::vector<cv::Point3_<double>>& worldPoints,
                                   std::vector<cv::KeyPoint>& keypoints, cv::Mat& homography);

}  // namespace com
}  // namespace ormo

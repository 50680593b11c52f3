// The debug overlay the frame road draws into the host's frame while debug
// output is on: status lines, the marker's cube and axes, and keypoints.
//
// Colours are given in the image's channel order (blue, green, red), so on
// the host's RGB frames "red" shows as blue, exactly as the overlay always drew.
// Used on the frame thread only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace ormo::slam {

class DebugOverlay {
 public:
  // What one frame's overlay shows, gathered by the coordinator.
  struct FrameState {
    bool tracked = false;
    bool markerFound = false;
    bool triangulated = false;  // this frame's triangulation step gave true
    int keyFrameCount = 0;
    bool markerAdded = false;
    std::size_t meshVertices = 0, meshIndices = 0, meshColours = 0;
    float fx = 0, fy = 0, cx = 0, cy = 0;  // the engine's camera
    int width = 0, height = 0;             // the engine's image size
    cv::Mat markerRotation, markerTranslation, markerCamera;
    std::array<float, 4> markerQuaternion{0, 0, 0, 1};  // of markerRotation, x, y, z, w
    cv::Point3f markerCentre;          // marker units
    std::size_t matchedPointCount = 0;  // marker points of the last successful search
  };

  void setEnabled(bool on) { enabled = on; }
  bool isEnabled() const { return enabled; }
  // Sizes of the cube and axes: 1.0 (large) or 0.05; every marker add makes them small.
  void setLarge(bool on) { large = on; }
  // The keypoints drawn: those of the last search.
  void setKeypoints(std::vector<cv::KeyPoint> next) { keypoints = std::move(next); }

  void draw(cv::Mat& image, const FrameState& frame) const;

 private:
  void drawMarker(cv::Mat& image, const FrameState& frame, bool lost) const;

  bool enabled = false;
  bool large = true;
  std::vector<cv::KeyPoint> keypoints;
};

}  // namespace ormo::slam

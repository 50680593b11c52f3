// The link between marker space and odometry space: the marker pose record,
// the odometry pose of the last detection, and the triangulation of the marker
// centre from observations of it (their poses, pixels and ray points).
//
// The frame road writes it; host threads read it through the read-outs. One
// reader-writer lock guards all of it.
#pragma once

#include <array>
#include <cstddef>
#include <shared_mutex>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>

namespace ormo::slam {

class MarkerTriangulation {
 public:
  // One sighting of the marker, as a triangulation step takes it.
  struct Observation {
    Sophus::Sim3Group<float> pose;       // odometry pose of the frame it was found in
    std::array<float, 2> pixel{0, 0};    // marker centre, odometry-scale pixels
    std::array<float, 4> quaternion{0, 0, 0, 1};  // marker rotation x, y, z, w
    cv::Mat markerTranslation;           // marker relative to the camera, marker units
    Eigen::Vector3d rayPoint;            // point at depth 1 on the ray through the centre
  };

  // Empties observations and rays; records and anchors start again.
  void reset();

  // One triangulation step (the frame road's, on a tracked frame): a new
  // keyframe arms the anchor update; without a sighting nothing else changes.
  // The first sighting becomes the first anchor and its ray is recorded.
  // Later ones are triangulated against the first anchor and accepted when
  // the two scale estimates agree within `agreement` (the larger at most
  // `agreement` times the smaller): then the record takes the centre and
  // scale and the ray is recorded. Returns false only for a rejected estimate;
  // `accepted` tells whether an estimate was accepted.
  bool step(bool newKeyFrameSeen, const Observation* sighting, const cv::Mat& scaledCamera, float agreement,
            bool& accepted);
  // A sighting that was not triangulated still gives a ray, and its marker translation is the last one.
  void recordRay(const Observation& sighting);
  // The record after a lost frame: the marker translation as position, scale 1.
  void recordLostFrame(const Observation& sighting);

  std::array<float, 8> markerPoseRecord() const;
  void setMarkerPoseRecord(const std::array<float, 8>& record);
  void setDetectionPoseRecord(const std::array<float, 7>& record);

  // Read-outs for the host; the coordinator forwards to these.
  void markerPose(float* odometryQuaternion, float* odometryPosition, float* markerQuaternion, float* markerPosition,
                  float* scale) const;
  bool cameraAndRay(float* odometryPosition, float* rayPoint, float* markerTranslation, float* odometryQuaternion,
                    float* markerQuaternion) const;
  void lastCentreAndPose(double* centre, double* translation, double* quaternion) const;
  std::size_t raySize() const;
  // Writes at most `limit` rays: camera positions and ray points, 3 doubles each.
  void copyRays(double* centres, double* points, std::size_t limit) const;

  // |t(pose) - X| / |markerTranslation|: the scale from marker to odometry units.
  static double scaleInOdometrySpace(const Sophus::Sim3Group<float>& pose, const cv::Mat& X,
                                     const cv::Mat& markerTranslation);

 private:
  mutable std::shared_mutex triangulationLock;  // guards every field below
  std::array<float, 8> record{};                // the marker pose record
  std::array<float, 7> detectionPoseRecord{};
  std::vector<Sophus::Sim3Group<float>> observationPoses;
  std::vector<cv::Point2f> observationPixels;
  std::vector<cv::Point3d> rays;
  cv::Mat lastMarkerTranslation;
  Sophus::Sim3Group<float> firstPose, secondPose;
  std::array<float, 2> firstPixel{0, 0}, secondPixel{0, 0};
  bool pendingKeyFrame = false;
  bool firstPoseFresh = false;
};

}  // namespace ormo::slam

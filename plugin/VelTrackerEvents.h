// Event codes the coordinator reports to the host with every frame.
#pragma once

namespace ormo::slam {

enum VelTrackerEvents : int {
  evOdometryLost = 1,
  evNewKeyFrame = 3,
  evMarkerSearchStarted = 4,
  evMarkerSearchFinished = 5,
  evMarkerFound = 6,
  evNoInput = 8,
  evAffinePose = 9,
  evMarkerAdded = 10,
  evMarkerTrackerReset = 11,
  evTrackersReset = 12,
  evIntrinsicsSet = 13,
  evTriangulationAccepted = 14,
  evCloudMarkerSaved = 16,
  evMeshUpdated = 22,
};

}  // namespace ormo::slam

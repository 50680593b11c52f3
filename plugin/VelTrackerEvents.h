// Event codes the coordinator reports to the host with every frame, under
// the coordinator's names; the numbers are those of the host contract.
#pragma once

#include "kestor/NativePlugin.h"

namespace ormo::slam {

enum VelTrackerEvents : int {
  evOdometryLost = kestor::event::OdometryLost,
  evNewKeyFrame = kestor::event::NewKeyFrame,
  evMarkerSearchStarted = kestor::event::MarkerSearchStarted,
  evMarkerSearchFinished = kestor::event::MarkerSearchFinished,
  evMarkerFound = kestor::event::MarkerFound,
  evNoInput = kestor::event::NoInput,
  evAffinePose = kestor::event::AffinePose,
  evMarkerAdded = kestor::event::MarkerAdded,
  evMarkerTrackerReset = kestor::event::MarkerTrackerReset,
  evTrackersReset = kestor::event::TrackersReset,
  evIntrinsicsSet = kestor::event::IntrinsicsSet,
  evTriangulationAccepted = kestor::event::TriangulationAccepted,
  evCloudMarkerSaved = kestor::event::CloudMarkerSaved,
  evMeshUpdated = kestor::event::MeshUpdated,
};

}  // namespace ormo::slam

// The tuning every marker load installs in the marker tracker: one set of
// values, used alike by the coordinator, the tests and the benchmarks.
#pragma once

#include "vision/match/AkazeMatcher.h"
#include "vision/track/PnPRANSACSolver.h"

namespace ormo::slam {

struct MarkerTuning {
  // AKAZE matcher.
  float pyramidFactor = 1.86632f;  // scale between the matcher's pyramid levels
  int pyramidLevels = 5;
  int octaves = 5;
  int octaveLayers = 2;
  bool crossCheck = false;     // no backward check of matches
  float ratio = 0.963736f;     // ratio-test threshold
  int claheClipLimit = 4;       // contrast-equalised extraction

  // RANSAC perspective-n-point solver.
  bool inlierFiltering = true;
  float confidence = 0.9899f;
  int iterations = 1871;
  float reprojectionError = 2.8683f;  // inlier threshold, pixels
  int pnpMethod = 0;                  // cv::SOLVEPNP_ITERATIVE
};

// Writes the matcher part of the tuning; a pyramid factor below 1 becomes 1
// and a level count below 1 becomes 1.
void applyMarkerTuning(match::AkazeMatcher& matcher, const MarkerTuning& tuning = MarkerTuning());
// Writes the solver part of the tuning.
void applyMarkerTuning(PnPRANSACSolver& solver, const MarkerTuning& tuning = MarkerTuning());

}  // namespace ormo::slam

/*
 * Copies one set of tuning values onto an existing matcher or solver, partly through setters and
 * partly straight into public fields.
 */
#include "vision/track/MarkerTuning.h"

#include <algorithm>

namespace ormo::slam {

void applyMarkerTuning(match::AkazeMatcher& matcher, const MarkerTuning& tuning) {
  matcher.m_pyramidFactor = std::max(1.0f, tuning.pyramidFactor);
  matcher.m_iPyramidsLevels = std::max(1, tuning.pyramidLevels);
  matcher.setNOctave(tuning.octaves);
  matcher.setNOctaveLayers(tuning.octaveLayers);
  matcher.m_crossCheck = tuning.crossCheck;
  matcher.m_ratio = tuning.ratio;
  matcher.m_claheClipLimit = tuning.claheClipLimit;
}

void applyMarkerTuning(PnPRANSACSolver& solver, const MarkerTuning& tuning) {
  // The setters for iterations and reprojection error replace unusable values, so 0 iterations
  // become 100; confidence and method are stored unchecked.
  solver.setDoInliersFiltering(tuning.inlierFiltering);
  solver.m_confidence = tuning.confidence;
  solver.setIterationsCount(tuning.iterations);
  solver.setReprojectionError(tuning.reprojectionError);
  solver.m_pnpMethod = tuning.pnpMethod;
}

}  // namespace ormo::slam

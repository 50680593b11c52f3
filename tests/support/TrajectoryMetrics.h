// The trajectory accuracy measures of tools/eval, under the names the tests use.
#pragma once

#include "tools/eval/TrajectoryMetrics.h"

namespace kestor_test {

using eval::alignCentres;
using eval::halfScaleRatio;
using eval::orientationAlignment;
using eval::PosePair;
using eval::scaleOf;
using eval::trajectoryError;
using eval::TrajectoryError;

}  // namespace kestor_test

// All groups of our small stand-in for the Sophus Lie-group library:
// SO3Group, SE3Group, ScSO3Group (scaled rotation, quaternion norm = scale)
// and Sim3Group. See sophus/common.hpp for the conventions.
#pragma once

#include "sophus/scso3.hpp"
#include "sophus/se3.hpp"
#include "sophus/sim3.hpp"
#include "sophus/so3.hpp"

// The project's standard scene: a closed room (so every ray from inside hits a
// surface) with a textured back wall and floor in front of the default camera,
// plus four boxes, one of them floating in an oblique pose.
//
// World frame: like the default camera at the origin, x right, y down, z
// forward. Back wall z = 6, floor y = 1.2, ceiling y = -3, side walls x = -4
// and x = 4, front wall z = -3. Seen from near the origin along +z, depths
// range from about 1.5 m (nearest box) to a little over 6 m (back wall).
#pragma once

#include "tools/scene/Scene.h"

#include <cstdint>

namespace scene {

// The seed selects the textures; the geometry is always the same.
Scene defaultScene(std::uint32_t seed = 1);

// The point default trajectories look at: the middle of the visible scene.
Eigen::Vector3d defaultSceneCentre();

// A view of the default scene that shares nothing with the views near the
// origin: from (2.2, 0, 1) towards the right wall.
Eigen::Isometry3d defaultUnrelatedView();

}  // namespace scene

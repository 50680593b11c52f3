// Number of levels of every image pyramid in the engine: level 0 is the camera
// resolution, level l halves width and height l times.
#pragma once

namespace velan {

constexpr int PYRAMID_LEVELS = 5;

}  // namespace velan

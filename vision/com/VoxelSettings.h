// Settings of the reconstruction's voxel filter, as one value from the
// host's export through the engine to the filter. A default-made record holds
// the host-facing defaults (500 divisions, value 0.02, 2 minimum points), which
// every engine starts with and keeps across scanner resets.
#pragma once

namespace ormo {
namespace com {

struct VoxelSettings {
  int divisions = 500;  // voxel edge = longest side of the cloud's bounding box / divisions
  float value = 0.02f;  // carried with the settings; the voxel filter does not read it
  int minPoints = 2;    // a voxel survives only when it holds more points than this
};

}  // namespace com
}  // namespace ormo

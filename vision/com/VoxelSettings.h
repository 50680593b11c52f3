// Settings of the reconstruction's voxel filter.
#pragma once

namespace ormo {
namespace com {

struct VoxelSettings {
  int divisions;  // voxel edge = longest side of the cloud's bounding box / divisions
  float value;    // carried with the settings; the voxel filter does not read it
  int minPoints;  // a voxel survives only when it holds more points than this
};

}  // namespace com
}  // namespace ormo

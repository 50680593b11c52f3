// One mesh face as seen by one texture view: which view, how well, and the
// face's mean colour there (YCbCr, channels in [0, 1]). Ordered by view.
#pragma once

#include <cstdint>

#include "math/vector.h"

namespace tex {

struct FaceProjectionInfo {
  std::uint16_t view_id = 0;
  float quality = 0.0f;
  math::Vec3f mean_color;

  bool operator<(const FaceProjectionInfo& other) const { return view_id < other.view_id; }
};

}  // namespace tex

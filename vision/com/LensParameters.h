// Inverse intrinsics of a pinhole camera [fx 0 cx; 0 fy cy; 0 0 1].
//
// A pixel (x, y) at depth d back-projects to d * (x*fxi + cxi, y*fyi + cyi, 1).
#pragma once

namespace ormo {
namespace com {

struct LensParameters {
  float fxi;  // 1 / fx
  float fyi;  // 1 / fy
  float cxi;  // -cx / fx
  float cyi;  // -cy / fy
};

}  // namespace com
}  // namespace ormo

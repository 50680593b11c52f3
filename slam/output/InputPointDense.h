// One pixel of a keyframe as the point-cloud extraction reads it.
#pragma once

namespace velan {

struct InputPointDense {
  float idepth;    // inverse depth; <= 0 means no depth
  float idepthVar; // variance of the inverse depth
  // Colour in the order the point cloud stores it (the frame's colour values
  // reversed, or the grey value three times), then 100.
  float color[4];
};

}  // namespace velan

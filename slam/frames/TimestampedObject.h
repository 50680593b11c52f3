// A value stamped with its capture time.
#pragma once

#include "slam/frames/Timestamp.h"

namespace velan {

template <typename T>
struct TimestampedObject {
  T data;
  Timestamp timestamp;
};

}  // namespace velan

// Working resolution of the matchers.
//
// Each value names a target image size; IMAGE_SCALE_ORIGINAL (4), and any
// value outside 0..7, keeps the image's own size.
#pragma once

namespace ormo {
namespace com {

enum structImageScale {
  IMAGE_SCALE_1280x720 = 0,
  IMAGE_SCALE_640x360 = 1,
  IMAGE_SCALE_480x270 = 2,
  IMAGE_SCALE_320x180 = 3,
  IMAGE_SCALE_ORIGINAL = 4,
  IMAGE_SCALE_160x90 = 5,
  IMAGE_SCALE_800x480 = 6,
  IMAGE_SCALE_640x480 = 7,
};

// The target size of a scale code. Returns false (and leaves the outputs
// untouched) for IMAGE_SCALE_ORIGINAL and for values outside the table,
// which mean "keep the image's own size".
inline bool targetSizeOfScale(structImageScale scale, int& width, int& height) {
  switch (scale) {
    case IMAGE_SCALE_1280x720: width = 1280; height = 720; return true;
    case IMAGE_SCALE_640x360: width = 640; height = 360; return true;
    case IMAGE_SCALE_480x270: width = 480; height = 270; return true;
    case IMAGE_SCALE_320x180: width = 320; height = 180; return true;
    case IMAGE_SCALE_160x90: width = 160; height = 90; return true;
    case IMAGE_SCALE_800x480: width = 800; height = 480; return true;
    case IMAGE_SCALE_640x480: width = 640; height = 480; return true;
    default: return false;
  }
}

}  // namespace com
}  // namespace ormo

// Synthetic perspective views of a planar marker image.
//
// A view is the marker image as a camera with matrix K would see it after the
// marker plane is rotated and moved away. warpPerspectiveV2 returns the view
// together with its homography, which maps marker-image pixels to view pixels,
// so features found in the view can be mapped back onto the marker.
#pragma once

#include <opencv2/core.hpp>

#include "vision/image/MathHelper.h"

namespace ImageManipulation {

// Degrees per radian used to convert the view angles.
constexpr double kDegreesPerRadian = 57.29577951308232;

// rotation3 = Rz(z) Ry(y) Rx(x) of the angles (degrees); rotation4 is the same
// rotation as a 4x4 homogeneous matrix.
void getMatRotationXYZ(const MathHelper::Vector3d& angles, cv::Mat& rotation4,
                       cv::Mat& rotation3);

// Renders the view of src into dst and writes its 3x3 homography
// H = [K | 0] T R A1, where A1 (4x3) lifts a marker pixel onto the marker
// plane, R rotates by the angles and T moves by translation times the longer
// side of src. dst keeps its size when it already has one, else gets the size
// of src. Bilinear interpolation, black outside the marker.
void warpPerspectiveV2(const cv::Mat& src, cv::Mat& dst, const cv::Mat& A1,
                       MathHelper::Vector3d& translation, MathHelper::Vector3d& angles,
                       const cv::Mat& K, cv::Mat& homography);

// The warp of warpPerspectiveV2 driven by the record; also stores the view's
// projection matrix K [R | m t], which maps a lifted marker point (A1 times a
// pixel) to the view like the homography does.
void warpPerspectiveV1(MathHelper::MarkerTestInput& input, const cv::Mat& A1);

// Shrinks an image whose longer side exceeds maxSide so that the longer side
// becomes maxSide, printing the old and the new size.
void resizeImg(cv::Mat& image, int maxSide);

}  // namespace ImageManipulation

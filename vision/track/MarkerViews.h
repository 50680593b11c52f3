// Synthetic perspective views of a planar marker image.
//
// An image marker is enriched with the features of seven views of its
// picture: the marker plane tilted by up to 55 degrees, turned in plane and
// placed two (one view: three and a half) longer sides in front of the camera.
// Each view keeps the homography from marker pixels to view pixels, so view
// keypoints can be mapped back onto the marker.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "vision/com/TransformationImages.h"

namespace ormo {
namespace slam {

// Number of synthetic views of an image marker.
constexpr int kMarkerViewCount = 7;

// views becomes the seven views of the marker image as seen by the camera
// matrix K (3x3): each view image has the marker image's size. The marker is
// lifted onto its plane centred at the principal point of K. False, with the
// list emptied, when K is not a 3x3 matrix or the image is empty.
bool getTransformationImg(std::vector<com::TransformationImages>& views, const cv::Mat& cameraMatrix,
                          const cv::Mat& image);

}  // namespace slam
}  // namespace ormo

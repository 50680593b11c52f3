// Synthetic images and the coordinator's matcher tuning, shared by the matcher tests.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/match/AkazeMatcher.h"
#include "vision/track/MarkerTuning.h"

namespace matcher_test {

// Random filled shapes in random colours on a mid-grey background, slightly
// blurred: plenty of corners and blobs at many scales. Deterministic per seed.
inline cv::Mat texturedImage(cv::Size size, int type, unsigned seed) {
  cv::Mat image(size, type, cv::Scalar::all(128));
  cv::RNG rng(seed);
  const int count = size.area() / 900;
  for (int i = 0; i < count; ++i) {
    const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255);
    const int r = rng.uniform(3, 25);
    if (i % 2 == 0)
      cv::circle(image, c, r, colour, cv::FILLED);
    else
      cv::rectangle(image, cv::Rect(c.x - r, c.y - r / 2, 2 * r, r), colour, cv::FILLED);
  }
  cv::GaussianBlur(image, image, cv::Size(3, 3), 0.8);
  return image;
}

// The tuning the coordinator gives the matcher it installs for every marker.
inline void coordinatorSetUp(ormo::match::AkazeMatcher& m) { ormo::slam::applyMarkerTuning(m); }

}  // namespace matcher_test

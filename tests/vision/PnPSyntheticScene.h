// Planar marker correspondences seen by a known camera, for the pose solver tests.
#pragma once

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <functional>
#include <vector>

namespace pnptest {

struct Correspondences {
  std::vector<cv::Point3_<double>> object;
  std::vector<cv::Point_<double>> image;
  std::vector<int> inlierIndices;  // ascending
};

inline cv::Mat cameraMatrix() {
  return (cv::Mat_<double>(3, 3) << 800, 0, 320, 0, 800, 240, 0, 0, 1);
}
inline cv::Mat trueRvec() { return (cv::Mat_<double>(3, 1) << 0.2, -0.3, 0.1); }
inline cv::Mat trueTvec() { return (cv::Mat_<double>(3, 1) << 0.05, -0.1, 2.0); }

// count points on the marker plane z = 0 inside [-0.5, 0.5]^2, projected with
// the true pose, with Gaussian pixel noise of the given deviation. The image
// point of every index for which isOutlier holds is moved by 25 to 60 pixels.
inline Correspondences makeScene(int count, const std::function<bool(int)>& isOutlier,
                                 double noise = 0.0, uint64_t seed = 7) {
  cv::RNG rng(seed);
  Correspondences c;
  for (int i = 0; i < count; ++i)
    c.object.emplace_back(rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5), 0.0);
  std::vector<cv::Point2d> projected;
  cv::projectPoints(c.object, trueRvec(), trueTvec(), cameraMatrix(), cv::noArray(), projected);
  for (int i = 0; i < count; ++i) {
    cv::Point2d p = projected[i];
    if (isOutlier(i)) {
      const double angle = rng.uniform(0.0, 2 * CV_PI);
      const double distance = rng.uniform(25.0, 60.0);
      p += cv::Point2d(distance * std::cos(angle), distance * std::sin(angle));
    } else {
      p += cv::Point2d(rng.gaussian(noise), rng.gaussian(noise));
      c.inlierIndices.push_back(i);
    }
    c.image.push_back(p);
  }
  return c;
}

}  // namespace pnptest

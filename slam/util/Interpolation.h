// Bilinear sampling of float images and of four-float gradient images.
//
// These sit in the innermost loops of line stereo, depth propagation and
// tracking, so they do no bounds checks: callers keep 0 <= x <= width - 2 and
// 0 <= y <= height - 2. The integer part is taken by truncation.
#pragma once

#include <Eigen/Core>

namespace velan {

namespace detail {
struct BilinearWeights {
  float w00, w10, w01, w11;  // weights of p[0], p[1], p[width], p[width + 1]
  int offset;                // ix + iy * width
};

inline BilinearWeights bilinearWeights(float x, float y, int width) {
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  const float dx = x - ix;
  const float dy = y - iy;
  const float dxdy = dx * dy;
  return BilinearWeights{1 - dx - dy + dxdy, dx - dxdy, dy - dxdy, dxdy, ix + iy * width};
}
}  // namespace detail

// Bilinear value of a float image at (x, y).
inline float getInterpolatedElement(const float* image, float x, float y, int width) {
  const detail::BilinearWeights w = detail::bilinearWeights(x, y, width);
  const float* p = image + w.offset;
  return w.w11 * p[width + 1] + w.w01 * p[width] + w.w10 * p[1] + w.w00 * p[0];
}

// Bilinear x and y gradients of a gradient image (first two components).
inline Eigen::Vector2f getInterpolatedElement42(const Eigen::Vector4f* image, float x, float y, int width) {
  const detail::BilinearWeights w = detail::bilinearWeights(x, y, width);
  const Eigen::Vector4f* p = image + w.offset;
  return w.w11 * p[width + 1].head<2>() + w.w01 * p[width].head<2>() + w.w10 * p[1].head<2>() +
         w.w00 * p[0].head<2>();
}

// Bilinear x gradient, y gradient and intensity of a gradient image (first three components).
inline Eigen::Vector3f getInterpolatedElement43(const Eigen::Vector4f* image, float x, float y, int width) {
  const detail::BilinearWeights w = detail::bilinearWeights(x, y, width);
  const Eigen::Vector4f* p = image + w.offset;
  return w.w11 * p[width + 1].head<3>() + w.w01 * p[width].head<3>() + w.w10 * p[1].head<3>() +
         w.w00 * p[0].head<3>();
}

}  // namespace velan

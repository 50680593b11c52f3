// The point, normal, colour and vertex element of the reconstruction.
#pragma once

namespace sr {

// x, y, z and a fourth component, which every element the reconstruction
// creates sets to 0.
template <typename T>
struct Point3D_ {
  T x = 0;
  T y = 0;
  T z = 0;
  T w = 0;

  Point3D_() = default;
  Point3D_(T x_, T y_, T z_, T w_ = 0) : x(x_), y(y_), z(z_), w(w_) {}
};

// A texture coordinate.
struct Point2D {
  float u = 0;
  float v = 0;
};

}  // namespace sr

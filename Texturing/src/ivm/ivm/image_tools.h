// Image transformations: gamma lookup, element-type conversions, colour to
// grey, Sobel edge magnitude, cropping with a fill colour, RGB to YCbCr of
// one pixel and two radial lens undistortions.
//
// Every function taking an image pointer throws std::invalid_argument "Null
// image given" for an empty one, except crop (its own text) and sobel_edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "ivm/image.h"

namespace ivm {
namespace image {

enum DesaturateType {
  DESATURATE_MAXIMUM = 0,     // max(R, G, B)
  DESATURATE_LIGHTNESS = 1,   // (max + min) / 2
  DESATURATE_LUMINOSITY = 2,  // 0.21 R + 0.72 G + 0.07 B
  DESATURATE_LUMINANCE = 3,   // 0.30 R + 0.59 G + 0.11 B
  DESATURATE_AVERAGE = 4      // (R + G + B) / 3
};

// Replaces every byte v by (v/255)^gamma·255, rounded, through a 256-entry table.
void gamma_correct(Image<unsigned char>::Ptr image, float gamma);

// v / 255 (or v / 65535 for raw 16-bit samples), clamped to [0, 1].
Image<float>::Ptr byte_to_float_image(Image<unsigned char>::ConstPtr image);
Image<double>::Ptr byte_to_double_image(Image<unsigned char>::ConstPtr image);
Image<float>::Ptr raw_to_float_image(Image<unsigned short>::ConstPtr image);
// v clamped to [vmin, vmax] (NaN counts as vmin) and mapped to [0, 255],
// rounded. An empty range (vmax not above vmin) gives 0 for every sample.
Image<unsigned char>::Ptr float_to_byte_image(Image<float>::ConstPtr image, float vmin = 0.0f, float vmax = 1.0f);
Image<unsigned char>::Ptr double_to_byte_image(Image<double>::ConstPtr image, double vmin = 0.0, double vmax = 1.0);
Image<unsigned char>::Ptr raw_to_byte_image(Image<unsigned short>::ConstPtr image, unsigned short vmin = 0,
                                            unsigned short vmax = 65535);
// min(|v|, 255).
Image<unsigned char>::Ptr int_to_byte_image(Image<int>::ConstPtr image);
// Maps the samples in place onto [0, 1]; a constant (or empty) image becomes all 0.
void float_image_normalize(Image<float>::Ptr image);

namespace detail {
inline void check_image(const void* image) {
  if (image == nullptr) throw std::invalid_argument("Null image given");
}
// A grey value stored as T: bytes are rounded (halves up), others kept.
template <typename T>
inline T store(float v) { return static_cast<T>(v); }
template <>
inline unsigned char store<unsigned char>(float v) { return static_cast<unsigned char>(v + 0.5f); }
}  // namespace detail

// Grey values of one pixel from its first three samples.
template <typename T>
T desaturate_maximum(const T* v) {
  return std::max(v[0], std::max(v[1], v[2]));
}
template <typename T>
T desaturate_lightness(const T* v) {
  const T mx = std::max(v[0], std::max(v[1], v[2]));
  const T mn = std::min(v[0], std::min(v[1], v[2]));
  return detail::store<T>(0.5f * static_cast<float>(mx) + 0.5f * static_cast<float>(mn));
}
template <typename T>
T desaturate_luminosity(const T* v) {
  return detail::store<T>(0.21f * static_cast<float>(v[0]) + 0.72f * static_cast<float>(v[1]) +
                          0.07f * static_cast<float>(v[2]));
}
template <typename T>
T desaturate_luminance(const T* v) {
  return detail::store<T>(0.30f * static_cast<float>(v[0]) + 0.59f * static_cast<float>(v[1]) +
                          0.11f * static_cast<float>(v[2]));
}
template <typename T>
T desaturate_average(const T* v) {
  const float third = 0.33333334f;
  return detail::store<T>(static_cast<float>(v[0]) * third + static_cast<float>(v[1]) * third +
                          static_cast<float>(v[2]) * third);
}

// One grey channel (two for RGBA: grey and the alpha unchanged) from an RGB
// or RGBA image.
template <typename T>
typename Image<T>::Ptr desaturate(typename Image<T>::ConstPtr image, DesaturateType type) {
  detail::check_image(image.get());
  if (image->channels() != 3 && image->channels() != 4) throw std::invalid_argument("Image must be RGB or RGBA");
  const bool alpha = image->channels() == 4;
  typename Image<T>::Ptr out = Image<T>::create(image->width(), image->height(), alpha ? 2 : 1);
  T (*grey)(const T*) = nullptr;
  switch (type) {
    case DESATURATE_MAXIMUM: grey = &desaturate_maximum<T>; break;
    case DESATURATE_LIGHTNESS: grey = &desaturate_lightness<T>; break;
    case DESATURATE_LUMINOSITY: grey = &desaturate_luminosity<T>; break;
    case DESATURATE_LUMINANCE: grey = &desaturate_luminance<T>; break;
    case DESATURATE_AVERAGE: grey = &desaturate_average<T>; break;
    default: throw std::invalid_argument("Invalid desaturate type");
  }
  const int inStep = image->channels();
  const int outStep = out->channels();
  const int pixels = image->get_pixel_amount();
  const T* in = image->get_data_pointer();
  T* dst = out->get_data_pointer();
  for (int i = 0; i < pixels; ++i, in += inStep, dst += outStep) {
    dst[0] = grey(in);
    if (alpha) dst[1] = in[3];
  }
  return out;
}

// Sobel gradient magnitude per channel, capped at 255; the border pixels are 0.
template <typename T>
typename Image<T>::Ptr sobel_edge(typename Image<T>::ConstPtr image) {
  const int w = image->width(), h = image->height(), c = image->channels();
  typename Image<T>::Ptr out = Image<T>::create(w, h, c);
  const T* s = image->get_data_pointer();
  T* d = out->get_data_pointer();
  const int row = w * c;
  for (int y = 1; y + 1 < h; ++y) {
    for (int x = 1; x + 1 < w; ++x) {
      for (int k = 0; k < c; ++k) {
        const int i = (y * w + x) * c + k;
        const double tl = s[i - row - c], tc = s[i - row], tr = s[i - row + c];
        const double ml = s[i - c], mr = s[i + c];
        const double bl = s[i + row - c], bc = s[i + row], br = s[i + row + c];
        const double gx = tr - tl + 2.0 * mr - 2.0 * ml + br - bl;
        const double gy = bl - tl + 2.0 * bc - 2.0 * tc + br - tr;
        d[i] = static_cast<T>(std::min(std::sqrt(gx * gx + gy * gy), 255.0));
      }
    }
  }
  return out;
}

// The width × height rectangle at (left, top) of image; pixels outside the
// image get the fill colour (one pixel of channels samples).
template <typename T>
typename Image<T>::Ptr crop(typename Image<T>::ConstPtr image, int width, int height, int left, int top,
                            const T* fill_color) {
  if (width < 0 || height < 0 || image == nullptr) {
    throw std::invalid_argument("Invalid width/height or null image given");
  }
  const int c = image->channels(), iw = image->width(), ih = image->height();
  typename Image<T>::Ptr out = Image<T>::create(width, height, c);
  const bool inside = left >= 0 && top >= 0 && static_cast<long long>(left) + width <= iw &&
                      static_cast<long long>(top) + height <= ih;
  // Without a fill colour the zeros of the new image stay.
  if (!inside && fill_color != nullptr) {
    T* d = out->get_data_pointer();
    const int pixels = out->get_pixel_amount();
    for (int i = 0; i < pixels; ++i)
      for (int k = 0; k < c; ++k) d[i * c + k] = fill_color[k];
  }
  if (left >= iw || left <= -width || top >= ih || top <= -height) return out;

  const int y0 = std::max(top, 0), y1 = static_cast<int>(std::min<long long>(static_cast<long long>(top) + height, ih));
  const int x0 = std::max(left, 0), x1 = static_cast<int>(std::min<long long>(static_cast<long long>(left) + width, iw));
  const T* s = image->get_data_pointer();
  T* d = out->get_data_pointer();
  for (int y = y0; y < y1; ++y) {
    std::copy(s + (static_cast<std::size_t>(y) * iw + x0) * c, s + (static_cast<std::size_t>(y) * iw + x1) * c,
              d + (static_cast<std::size_t>(y - top) * width + (x0 - left)) * c);
  }
  return out;
}

// (R, G, B) in [0, 1] to (Y, Cb, Cr) in place.
template <typename T>
void color_rgb_to_ycbcr(T* v) {
  const float r = static_cast<float>(v[0]), g = static_cast<float>(v[1]), b = static_cast<float>(v[2]);
  v[0] = static_cast<T>(0.299f * r + 0.587f * g + 0.114f * b);
  v[1] = static_cast<T>(-0.168736f * r - 0.331264f * g + 0.5f * b + 0.5f);
  v[2] = static_cast<T>(0.5f * r - 0.418688f * g - 0.081312f * b + 0.5f);
}

namespace detail {
// Writes the bilinear lookup at (sx, sy) into the output pixel when the
// point lies in the image (pixel centres ± 0.5); otherwise it stays 0.
template <typename T>
inline void sample_if_inside(const Image<T>& in, double sx, double sy, T* pixel) {
  if (sx >= -0.5 && sx <= in.width() - 0.5 && sy >= -0.5 && sy <= in.height() - 0.5) {
    in.linear_at(static_cast<float>(sx), static_cast<float>(sy), pixel);
  }
}
}  // namespace detail

// Undistortion with the two-parameter radial model: the output pixel at
// offset d from the centre takes the input at d·(1 + k1 r² + k2 r⁴), r = |d|/f.
template <typename T>
typename Image<T>::Ptr image_undistort_bundler(typename Image<T>::ConstPtr image, double focal_length, double k1,
                                               double k2) {
  detail::check_image(image.get());
  if (k1 == 0.0 && k2 == 0.0) return image->duplicate();
  const int w = image->width(), h = image->height(), c = image->channels();
  const double cx = w / 2.0, cy = h / 2.0;
  const double f = std::max(w, h) * focal_length;
  typename Image<T>::Ptr out = Image<T>::create(w, h, c);
  T* d = out->get_data_pointer();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, d += c) {
      const double dx = x - cx, dy = y - cy;
      const double r2 = (dx * dx + dy * dy) / (f * f);
      const double factor = 1.0 + k1 * r2 + k2 * r2 * r2;
      detail::sample_if_inside(*image, cx + dx * factor, cy + dy * factor, d);
    }
  }
  return out;
}

// Undistortion with the one-parameter model u = d·(1 + k1 |d|²): for every
// output (undistorted) pixel the distorted point on its ray is the root of
// a cubic, solved in closed form.
template <typename T>
typename Image<T>::Ptr image_undistort_vsfm(typename Image<T>::ConstPtr image, double focal_length, double k1) {
  detail::check_image(image.get());
  if (k1 == 0.0) return image->duplicate();
  using Complex = std::complex<double>;
  const int w = image->width(), h = image->height(), c = image->channels();
  const double cx = w / 2.0, cy = h / 2.0;
  const double f = std::max(w, h) * focal_length;
  typename Image<T>::Ptr out = Image<T>::create(w, h, c);
  T* d = out->get_data_pointer();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, d += c) {
      const double nx = (x - cx) / f;
      double ny = (y - cy) / f;
      if (ny == 0.0) ny = 1e-10;
      const double t = k1 * (nx * nx + ny * ny);
      const double p = ny * ny / t;
      const double ny6 = std::pow(ny, 6.0);
      double yd;
      if (k1 > 0.0) {
        const double disc = ny6 / (t * t) * (1.0 / (27.0 * t) + 0.25);
        const double u = std::pow(ny * p / 2.0 + std::sqrt(disc), 1.0 / 3.0);
        yd = u - p / (3.0 * u);
      } else {
        const Complex disc(ny6 / (27.0 * t * t * t) + ny6 / (4.0 * t * t), 0.0);
        const Complex s = std::sqrt(disc);
        const Complex a = ny * p / 2.0 + s;
        Complex u;
        if (s.imag() != 0.0 || !(a.real() > 0.0)) {
          u = std::exp(std::log(a) / 3.0);
        } else {
          u = Complex(std::pow(a.real(), 1.0 / 3.0), 0.0);
        }
        yd = -u.real() / 2.0 + (std::sqrt(3.0) / 2.0) * (u + p / (3.0 * u)).imag() + (p / (6.0 * u)).real();
      }
      const double xd = nx * yd / ny;
      detail::sample_if_inside(*image, xd * f + cx, yd * f + cy, d);
    }
  }
  return out;
}

}  // namespace image
}  // namespace ivm

// Typed images: width × height pixels of channels interleaved samples of
// one element type, row by row from the top. The sample of column x, row y
// and channel k is at index k + channels·(x + y·width). Images are handed
// around by shared pointers.
#pragma once

#include <memory>

#include "ivm/image_base.h"

namespace ivm {

template <typename T>
class Image : public TypedImageBase<T> {
 public:
  using Ptr = std::shared_ptr<Image<T>>;
  using ConstPtr = std::shared_ptr<const Image<T>>;

  Image() = default;
  Image(int width, int height, int channels) { this->allocate(width, height, channels); }
  Image(const Image&) = default;
  Image& operator=(const Image&) = default;
  ~Image() override = default;

  // A new empty image.
  static Ptr create() { return std::make_shared<Image<T>>(); }
  // A new image of that size, all samples 0.
  static Ptr create(int width, int height, int channels) {
    return std::make_shared<Image<T>>(width, height, channels);
  }
  // A deep copy.
  Ptr duplicate() const { return std::make_shared<Image<T>>(*this); }

  // The sample of column x, row y and channel; the arguments are not checked.
  T& at(int x, int y, int channel) {
    return this->data[static_cast<std::size_t>(channel + this->c * (x + y * this->w))];
  }
  const T& at(int x, int y, int channel) const {
    return this->data[static_cast<std::size_t>(channel + this->c * (x + y * this->w))];
  }
  using TypedImageBase<T>::at;

  // Bilinear lookup of one channel at (x, y), clamped into the image (which
  // needs at least one pixel). Byte results are rounded with halves up.
  T linear_at(float x, float y, int channel) const;
  // Bilinear lookup of all channels at (x, y) into out[0 .. channels − 1].
  void linear_at(float x, float y, T* out) const;

 private:
  struct Lookup {
    int i00, i10, i01, i11;  // sample index of channel 0 at the four neighbours
    float w00, w10, w01, w11;
  };
  Lookup lookup(float x, float y) const;
};

namespace image {

// Image<T>::create of the element type of type (1 to 10), or null for any other.
ImageBase::Ptr create_for_type(ImageType type, int width, int height, int channels);

}  // namespace image

namespace detail {
template <typename T>
inline T from_linear(float v) {
  return static_cast<T>(v);
}
template <>
inline unsigned char from_linear<unsigned char>(float v) {
  return static_cast<unsigned char>(v + 0.5f);
}
}  // namespace detail

template <typename T>
typename Image<T>::Lookup Image<T>::lookup(float x, float y) const {
  x = std::min(std::max(x, 0.0f), static_cast<float>(this->w - 1));
  y = std::min(std::max(y, 0.0f), static_cast<float>(this->h - 1));
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, this->w - 1);
  const int y1 = std::min(y0 + 1, this->h - 1);
  const float wx = x - static_cast<float>(x0);
  const float wy = y - static_cast<float>(y0);
  const int c = this->c;
  return Lookup{c * (x0 + y0 * this->w), c * (x1 + y0 * this->w), c * (x0 + y1 * this->w),
                c * (x1 + y1 * this->w), (1.0f - wx) * (1.0f - wy), wx * (1.0f - wy),
                (1.0f - wx) * wy, wx * wy};
}

template <typename T>
T Image<T>::linear_at(float x, float y, int channel) const {
  const Lookup l = lookup(x, y);
  const T* s = this->data.data() + channel;
  const float v = static_cast<float>(s[l.i00]) * l.w00 + static_cast<float>(s[l.i10]) * l.w10 +
                  static_cast<float>(s[l.i01]) * l.w01 + static_cast<float>(s[l.i11]) * l.w11;
  return detail::from_linear<T>(v);
}

template <typename T>
void Image<T>::linear_at(float x, float y, T* out) const {
  const Lookup l = lookup(x, y);
  const T* s = this->data.data();
  for (int k = 0; k < this->c; ++k) {
    const float v = static_cast<float>(s[l.i00 + k]) * l.w00 + static_cast<float>(s[l.i10 + k]) * l.w10 +
                    static_cast<float>(s[l.i01 + k]) * l.w01 + static_cast<float>(s[l.i11 + k]) * l.w11;
    out[k] = detail::from_linear<T>(v);
  }
}

}  // namespace ivm

/*
 * Converts whole images from one sample type to another and rescales samples. The functions that
 * return a new image all go through convert_each, which checks the pointer, allocates an output of
 * equal sizes and applies a per-sample lambda holding the actual formula. gamma_correct and
 * float_image_normalize instead rewrite the samples of the image they are given.
 */
#include "ivm/image_tools.h"

#include <cmath>
#include <cstdlib>

namespace ivm {
namespace image {

namespace {

// A new image of the same sizes as in, created empty and then allocated.
template <typename Out, typename In>
typename Image<Out>::Ptr same_size(const Image<In>& in) {
  typename Image<Out>::Ptr out = Image<Out>::create();
  out->allocate(in.width(), in.height(), in.channels());
  return out;
}

// In must be named by the caller because it can't be deduced from ConstPtr. Samples are treated as
// one flat run, so every channel, alpha included, gets the same conversion.
template <typename Out, typename In, typename Convert>
typename Image<Out>::Ptr convert_each(typename Image<In>::ConstPtr in, Convert convert) {
  detail::check_image(in.get());
  typename Image<Out>::Ptr out = same_size<Out>(*in);
  const In* s = in->get_data_pointer();
  Out* d = out->get_data_pointer();
  const int n = in->get_value_amount();
  for (int i = 0; i < n; ++i) d[i] = convert(s[i]);
  return out;
}

}  // namespace

void gamma_correct(Image<unsigned char>::Ptr image, float gamma) {
  detail::check_image(image.get());
  unsigned char table[256];
  // A byte has only 256 values, so std::pow runs once per value and not once per sample. With
  // gamma 2, v = 128 gives 0.252 * 255 + 0.5 = 64.75, stored as 64.
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<unsigned char>(std::pow(static_cast<float>(i) / 255.0f, gamma) * 255.0f + 0.5f);
  }
  for (unsigned char& v : image->get_data()) v = table[v];
}

Image<float>::Ptr byte_to_float_image(Image<unsigned char>::ConstPtr image) {
  return convert_each<float, unsigned char>(image, [](unsigned char v) {
    return std::min(1.0f, std::max(0.0f, static_cast<float>(v) / 255.0f));
  });
}

Image<double>::Ptr byte_to_double_image(Image<unsigned char>::ConstPtr image) {
  return convert_each<double, unsigned char>(image, [](unsigned char v) {
    return std::min(1.0, std::max(0.0, static_cast<double>(v) / 255.0));
  });
}

Image<float>::Ptr raw_to_float_image(Image<unsigned short>::ConstPtr image) {
  return convert_each<float, unsigned short>(image, [](unsigned short v) {
    return std::min(1.0f, std::max(0.0f, static_cast<float>(v) / 65535.0f));
  });
}

Image<unsigned char>::Ptr float_to_byte_image(Image<float>::ConstPtr image, float vmin, float vmax) {
  const float range = vmax - vmin;
  return convert_each<unsigned char, float>(image, [=](float v) -> unsigned char {
    // The negated comparison also catches a NaN range, which a test for range <= 0 would let
    // through to the division.
    if (!(range > 0.0f)) return 0;  // empty range: every sample 0
    v = std::isnan(v) ? vmin : std::min(vmax, std::max(vmin, v));
    // The cast truncates, so adding 0.5 rounds to nearest: with limits 0 and 1, v = 0.5 gives
    // 127.5 + 0.5 = 128, and v = 1 gives 255.5, stored as 255.
    return static_cast<unsigned char>((v - vmin) * 255.0f / range + 0.5f);
  });
}

Image<unsigned char>::Ptr double_to_byte_image(Image<double>::ConstPtr image, double vmin, double vmax) {
  const double range = vmax - vmin;
  return convert_each<unsigned char, double>(image, [=](double v) -> unsigned char {
    if (!(range > 0.0)) return 0;
    v = std::isnan(v) ? vmin : std::min(vmax, std::max(vmin, v));
    return static_cast<unsigned char>((v - vmin) * 255.0 / range + 0.5);
  });
}

Image<unsigned char>::Ptr raw_to_byte_image(Image<unsigned short>::ConstPtr image, unsigned short vmin,
                                            unsigned short vmax) {
  // A vmax below vmin gives a negative range here, not a wrapped one, so the test in the lambda
  // turns every sample to 0.
  const double range = static_cast<double>(vmax) - vmin;
  return convert_each<unsigned char, unsigned short>(image, [=](unsigned short v) -> unsigned char {
    if (!(range > 0.0)) return 0;
    const double clamped = std::min<double>(vmax, std::max<double>(vmin, v));
    return static_cast<unsigned char>((clamped - vmin) * 255.0 / range + 0.5);
  });
}

Image<unsigned char>::Ptr int_to_byte_image(Image<int>::ConstPtr image) {
  return convert_each<unsigned char, int>(image, [](int v) {
    // Widening first matters for the smallest int, whose magnitude does not fit an int. Thus -7
    // becomes 7 and -300 becomes 255.
    return static_cast<unsigned char>(std::min<long long>(std::llabs(static_cast<long long>(v)), 255));
  });
}

void float_image_normalize(Image<float>::Ptr image) {
  detail::check_image(image.get());
  // The bounds start inverted so that any ordinary sample replaces them. Because the running bound
  // is the first argument of std::min and std::max, a NaN sample leaves it unchanged.
  float smallest = 3.4028235e38f, largest = -3.4028235e38f;
  for (float v : image->get_data()) {
    smallest = std::min(smallest, v);
    largest = std::max(largest, v);
  }
  // An empty image leaves the bounds inverted and a constant one makes them equal; both end here,
  // before a division by a zero range.
  if (!(smallest < largest)) {
    image->fill(0.0f);
    return;
  }
  const float range = largest - smallest;
  for (float& v : image->get_data()) v = (v - smallest) / range;
}

}  // namespace image
}  // namespace ivm

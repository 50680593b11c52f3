/*
 * Computes surface colours from procedural noise or from a picture, leaving out detail finer than
 * the footprint. The noise constructor tabulates its octaves from coarse to fine; octaveSum adds
 * them up and colourOf turns the sum and two chroma fields into RGB. The picture constructor
 * builds a pyramid of ever smaller levels, from which sample picks by footprint and bilinear
 * reads. The tables are filled in the constructors and only read afterwards, and the order of
 * octaves and levels is relied on throughout.
 */
#include "tools/scene/Texture.h"

#include "tools/scene/GradientNoise.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace scene {

namespace {

// Standard deviation of one octave of gradientNoise (measured over a large
// area; the field is stationary, so it is the same for every seed).
constexpr double kNoiseDeviation = 0.217;

// Rotation step between octaves: the golden angle, so that no two octaves share
// a lattice direction.
constexpr double kOctaveTurn = 2.39996322972865332;

// Weight of an octave of the given wavelength under a sampling footprint
// (passed as halfInverse = 0.5 / footprint): 1 from four footprints per
// wavelength up, 0 at two and below.
inline double octaveWeight(double wavelength, double halfInverse) {
  // A wavelength of 3 footprints gives 3 * 0.5 - 1 = 0.5, halfway through the fade. An infinite
  // halfInverse gives full weight.
  const double w = wavelength * halfInverse - 1.0;
  return w >= 1.0 ? 1.0 : (w <= 0.0 ? 0.0 : w);
}

// Lattice shift in [0, 1024) derived from a seed, so that octaves and textures
// of different seeds sample unrelated parts of the field.
inline double shiftOf(std::uint32_t h) { return (h & 0xfffffu) * (1024.0 / 1048576.0); }

}  // namespace

// count must be at least 1, as the sum is divided by it.
Colour Texture::meanOf(const TextureSample* samples, int count) const {
  Colour sum = Colour::Zero();
  for (int i = 0; i < count; ++i) sum += sample(samples[i].u, samples[i].v, samples[i].footprint);
  return sum / static_cast<float>(count);
}

// The octaves must be stored coarsest first: octaveSum stops at the first faded one, and meanOf
// shares a leading run of them.
NoiseTexture::NoiseTexture(const NoiseTextureParams& params) : params_(params) {
  if (params.octaves < 1 || !(params.wavelength > 0.0))
    throw std::invalid_argument("NoiseTexture: octaves and wavelengths must be positive");
  double sumSquares = 0.0;
  float amplitude = 1.0f;
  for (int k = 0; k < params.octaves; ++k) {
    Octave o;
    o.wavelength = params.wavelength / std::ldexp(1.0, k);
    o.frequency = 1.0 / o.wavelength;
    o.amplitude = amplitude;
    // The turn starts at k + 1 so that octave 0 is rotated as well.
    o.c = std::cos(kOctaveTurn * (k + 1));
    o.s = std::sin(kOctaveTurn * (k + 1));
    o.seed = hash32(params.seed * 0x9e3779b1u + static_cast<std::uint32_t>(k));
    o.ox = shiftOf(hash32(o.seed ^ 0x68e31da4u));
    o.oy = shiftOf(hash32(o.seed ^ 0xb5297a4du));
    octaves_.push_back(o);
    // Variances of independent octaves add, so the deviation of the full sum is kNoiseDeviation
    // times the root of this total.
    sumSquares += double(amplitude) * amplitude;
    amplitude *= params.persistence;
  }
  // Two octaves at persistence 0.75 give sumSquares 1.5625, root 1.25 and deviation 0.271, so a
  // contrast of 0.16 needs a scale of about 0.59. The scale is fixed for the full set: where
  // octaves fade out, the contrast drops rather than being made up by the others.
  scale_ = static_cast<float>(params.contrast / (kNoiseDeviation * std::sqrt(sumSquares)));
  colourScale_ = static_cast<float>(params.colourVariation / kNoiseDeviation);
}

// chroma is written only while visiting octave 0, so a caller that passes it must use first = 0
// and last >= 1, or it stays uninitialised.
double NoiseTexture::octaveSum(double u, double v, double footprint, std::size_t first, std::size_t last,
                               double* chroma) const {
  double sum = 0.0;
  // A footprint of 0 (or less) keeps every octave.
  const double halfInverse = footprint > 0.0 ? 0.5 / footprint : std::numeric_limits<double>::infinity();
  for (std::size_t k = first; k < last; ++k) {
    const Octave& o = octaves_[k];
    const double w = octaveWeight(o.wavelength, halfInverse);
    const bool colourHere = k == 0 && chroma;
    // Octave 0 is evaluated even at weight 0 when chroma is wanted: colour variation does not fade
    // with the footprint, only luminance does.
    if (w == 0.0 && !colourHere) break;  // octaves only get finer
    const double x = (o.c * u - o.s * v) * o.frequency + o.ox;
    const double y = (o.s * u + o.c * v) * o.frequency + o.oy;
    if (colourHere) {
      double fields[3];
      // One call yields the luminance noise and both colour fields. luminance() takes the other
      // branch, so it agrees with sample() only as long as fields[0] equals gradientNoise at the
      // same point and seed.
      gradientNoise3(x, y, o.seed, fields);
      chroma[0] = fields[1];
      chroma[1] = fields[2];
      sum += w * o.amplitude * fields[0];
    } else {
      sum += w * o.amplitude * gradientNoise(x, y, o.seed);
    }
  }
  return sum;
}

// With a = 0.1 and b = 0, g is about -0.051, and 0.299 * 1.1 + 0.587 * 0.949 + 0.114 comes back to
// 1, so the grey value remains lum.
Colour NoiseTexture::colourOf(double luminanceSum, const double chroma[2]) const {
  const float lum = params_.mean + scale_ * static_cast<float>(luminanceSum);
  const float a = params_.redExcess + colourScale_ * static_cast<float>(chroma[0]);
  const float b = params_.blueExcess + colourScale_ * static_cast<float>(chroma[1]);
  // 0.299 (1 + a) + 0.587 (1 + g) + 0.114 (1 + b) = 1  =>  g = -(0.299 a + 0.114 b) / 0.587
  const float g = -(0.299f * a + 0.114f * b) / 0.587f;
  return {lum * (1.0f + a), lum * (1.0f + g), lum * (1.0f + b)};
}

float NoiseTexture::luminance(double u, double v, double footprint) const {
  return params_.mean + scale_ * static_cast<float>(octaveSum(u, v, footprint, 0, octaves_.size(), nullptr));
}

Colour NoiseTexture::sample(double u, double v, double footprint) const {
  double chroma[2];
  return colourOf(octaveSum(u, v, footprint, 0, octaves_.size(), chroma), chroma);
}

// Splits the octaves at shared: coarser ones are evaluated once at the centroid, finer ones per
// sample and then averaged. As in the base class, count must be at least 1.
Colour NoiseTexture::meanOf(const TextureSample* samples, int count) const {
  if (count == 1) return sample(samples[0].u, samples[0].v, samples[0].footprint);
  double cu = 0.0, cv = 0.0, footprint = 0.0;
  for (int i = 0; i < count; ++i) {
    cu += samples[i].u;
    cv += samples[i].v;
    footprint += samples[i].footprint;
  }
  cu /= count;
  cv /= count;
  footprint /= count;
  double spread2 = 0.0;
  for (int i = 0; i < count; ++i)
    spread2 = std::max(spread2, (samples[i].u - cu) * (samples[i].u - cu) + (samples[i].v - cv) * (samples[i].v - cv));
  // The spread is the largest distance from the centroid. At 1 mm the limit is 0.048 m, so with a
  // coarsest wavelength of 1 m the octaves down to 0.0625 m are shared, five in all. Identical
  // samples share every octave.
  const double shareDown = 48.0 * std::sqrt(spread2);
  std::size_t shared = 0;
  while (shared < octaves_.size() && octaves_[shared].wavelength >= shareDown) ++shared;

  double chroma[2];
  // The colour fields sit on octave 0's lattice; evaluate them at the centroid.
  double sum = octaveSum(cu, cv, footprint, 0, std::max<std::size_t>(shared, 1), chroma);
  // The call above then ran for chroma alone; keeping its luminance would count octave 0 twice.
  if (shared == 0) sum = 0.0;  // octave 0 itself varies too much: per sample below
  double perSample = 0.0;
  for (int i = 0; i < count; ++i) {
    const TextureSample& p = samples[i];
    // Starts where the shared run ended, so each octave enters the total once; when all are shared
    // this adds 0.
    perSample += octaveSum(p.u, p.v, p.footprint, shared, octaves_.size(), nullptr);
  }
  return colourOf(sum + perSample / count, chroma);
}

ImageTexture::ImageTexture(const cv::Mat& image, double sideLength) {
  if (image.empty()) throw std::invalid_argument("ImageTexture: empty image");
  if (!(sideLength > 0.0)) throw std::invalid_argument("ImageTexture: side length must be positive");
  cv::Mat rgb;
  // Every accepted layout becomes three channels in R, G, B order, the order bilinear copies
  // straight into a Colour.
  switch (image.type()) {
    case CV_8UC1:
      cv::cvtColor(image, rgb, cv::COLOR_GRAY2RGB);
      break;
    case CV_8UC3:
      cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
      break;
    case CV_8UC4:
      cv::cvtColor(image, rgb, cv::COLOR_BGRA2RGB);
      break;
    default:
      throw std::invalid_argument("ImageTexture: image must be 8-bit with 1, 3 or 4 channels");
  }
  width_ = image.cols;
  height_ = image.rows;
  // The longer side sets the scale for both axes, so pixels stay square on the surface.
  pixelsPerMetre_ = std::max(width_, height_) / sideLength;

  cv::Mat level;
  rgb.convertTo(level, CV_32FC3, 1.0 / 255.0);
  levels_.push_back(level);
  // pyrDown centres output pixel i on input pixel 2i, so level k's pixel
  // position is the picture position divided by 2^k.
  while (levels_.size() < 12 && levels_.back().cols > 1 && levels_.back().rows > 1) {
    // Each level halves the size, rounding up, until a side reaches 1 or there are 12 levels: 480
    // rows go 240, 120, 60, 30, 15, 8, 4, 2, 1.
    cv::Mat next;
    cv::pyrDown(levels_.back(), next);
    levels_.push_back(next);
  }
}

// These limits invert pixelOf at the outer pixel edges, -0.5 and size - 0.5. A picture 100 pixels
// wide and 1 m long spans u from -0.505 to 0.495.
double ImageTexture::uMin() const { return (-0.5 - width_ * 0.5) / pixelsPerMetre_; }
double ImageTexture::uMax() const { return (width_ * 0.5 - 0.5) / pixelsPerMetre_; }
double ImageTexture::vMin() const { return (-0.5 - height_ * 0.5) / pixelsPerMetre_; }
double ImageTexture::vMax() const { return (height_ * 0.5 - 0.5) / pixelsPerMetre_; }

Eigen::Vector2d ImageTexture::pixelOf(double u, double v) const {
  return {u * pixelsPerMetre_ + width_ * 0.5, v * pixelsPerMetre_ + height_ * 0.5};
}

// x and y are in the pixels of the given level. Positions outside the picture are clamped, so the
// border pixels repeat outwards.
Colour ImageTexture::bilinear(int level, double x, double y) const {
  const cv::Mat& img = levels_[level];
  x = std::clamp(x, 0.0, img.cols - 1.0);
  y = std::clamp(y, 0.0, img.rows - 1.0);
  // Stopping at cols - 2 keeps the right neighbour inside the image: with 4 columns, x = 3 gives
  // x0 = 2 and ax = 1, which is pixel 3. A level one pixel wide falls back to x0 = x1 = 0.
  const int x0 = std::max(0, std::min(static_cast<int>(x), img.cols - 2));
  const int y0 = std::max(0, std::min(static_cast<int>(y), img.rows - 2));
  const int x1 = std::min(x0 + 1, img.cols - 1);
  const int y1 = std::min(y0 + 1, img.rows - 1);
  const float ax = static_cast<float>(x - x0);
  const float ay = static_cast<float>(y - y0);
  const cv::Vec3f* r0 = img.ptr<cv::Vec3f>(y0);
  const cv::Vec3f* r1 = img.ptr<cv::Vec3f>(y1);
  const cv::Vec3f top = r0[x0] * (1.0f - ax) + r0[x1] * ax;
  const cv::Vec3f bottom = r1[x0] * (1.0f - ax) + r1[x1] * ax;
  const cv::Vec3f c = top * (1.0f - ay) + bottom * ay;
  return {c[0], c[1], c[2]};
}

Colour ImageTexture::sample(double u, double v, double footprint) const {
  const Eigen::Vector2d p = pixelOf(u, v);
  const double texels = footprint * pixelsPerMetre_;
  // A footprint of up to one picture pixel, zero or NaN reads the full-size level.
  if (!(texels > 1.0)) return bilinear(0, p.x(), p.y());
  // A footprint of 6 picture pixels gives log2(6) = 2.585: levels 2 and 3, with 0.585 of the
  // weight on level 3. The cap keeps very large footprints on the last level.
  const double lod = std::min(std::log2(texels), static_cast<double>(levels_.size() - 1));
  const int l0 = static_cast<int>(lod);
  const int l1 = std::min(l0 + 1, static_cast<int>(levels_.size()) - 1);
  const float blend = static_cast<float>(lod - l0);
  const double s0 = std::ldexp(1.0, -l0);
  const double s1 = std::ldexp(1.0, -l1);
  const Colour c0 = bilinear(l0, p.x() * s0, p.y() * s0);
  // On the last level, or exactly on a level, there is nothing to blend and the second read is
  // saved.
  if (l1 == l0 || blend == 0.0f) return c0;
  const Colour c1 = bilinear(l1, p.x() * s1, p.y() * s1);
  return c0 * (1.0f - blend) + c1 * blend;
}

}  // namespace scene

// Surface textures of the synthetic scene.
//
// A texture gives the colour of a surface point from its surface coordinates
// (u, v) in metres. The colour depends on nothing else, so a surface looks the
// same from every view (no lighting): direct tracking relies on that brightness
// constancy. The footprint (the size of a pixel on the surface, in metres)
// lets a texture leave out the detail the pixel grid could only alias.
#pragma once

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace scene {

// Colour as R, G, B in [0, 1].
using Colour = Eigen::Vector3f;

struct TextureSample {
  double u = 0.0;
  double v = 0.0;
  double footprint = 0.0;  // size of the pixel on the surface, metres
};

class Texture {
 public:
  virtual ~Texture() = default;
  virtual Colour sample(double u, double v, double footprint) const = 0;
  // Mean colour of a few samples close together on one smooth patch of the
  // surface (the rays of one pixel). The default averages sample(); a texture
  // may share work between the samples as long as the result stays the mean.
  virtual Colour meanOf(const TextureSample* samples, int count) const;
};

// Multi-octave gradient noise. Octave k has wavelength wavelength / 2^k and
// amplitude persistence^k; each octave is rotated and shifted differently so
// that no lattice direction shows. Octaves whose wavelength is below four
// footprints fade out, reaching zero at two footprints (the pixel grid's limit).
//
// Colour: the noise gives the luminance I = mean + contrast * (normalised
// noise). Two more fields on the coarsest octave's lattice (independent of the
// luminance) plus constant offsets give red and blue excess a and b;
// R = I (1 + a), B = I (1 + b) and G is set so that 0.299 R + 0.587 G +
// 0.114 B = I exactly: the grey image is the luminance noise itself and colour
// adds no gradient of its own to it.
struct NoiseTextureParams {
  std::uint32_t seed = 1;
  float mean = 0.5f;        // mean luminance
  float contrast = 0.16f;   // luminance standard deviation when every octave is present
  double wavelength = 1.0;  // coarsest octave, metres
  int octaves = 8;
  float persistence = 0.75f;
  float redExcess = 0.0f;          // constant part of a
  float blueExcess = 0.0f;         // constant part of b
  float colourVariation = 0.035f;  // standard deviation of the varying parts of a and b
};

class NoiseTexture : public Texture {
 public:
  explicit NoiseTexture(const NoiseTextureParams& params);
  Colour sample(double u, double v, double footprint) const override;
  // Octaves whose wavelength is at least 48 times the samples' spread about
  // their centroid vary almost linearly across them, so their mean is taken
  // as their value at the centroid (error about 1% of the octave's
  // amplitude at most); finer octaves are evaluated per sample.
  Colour meanOf(const TextureSample* samples, int count) const override;
  // Luminance alone (what sample's colour reduces to under the grey conversion
  // before clipping).
  float luminance(double u, double v, double footprint) const;
  const NoiseTextureParams& params() const { return params_; }

 private:
  // Weighted sum of octaves first .. last-1 (stopping early where they fade
  // out); chroma (when given) receives the two colour fields, which live on
  // octave 0's lattice.
  double octaveSum(double u, double v, double footprint, std::size_t first, std::size_t last, double* chroma) const;
  Colour colourOf(double luminanceSum, const double chroma[2]) const;

  struct Octave {
    double frequency;  // cycles per metre
    double wavelength;
    float amplitude;
    double c, s;    // domain rotation
    double ox, oy;  // domain shift, lattice units
    std::uint32_t seed;
  };
  NoiseTextureParams params_;
  std::vector<Octave> octaves_;
  float scale_;        // contrast / (noise deviation of the full octave sum)
  float colourScale_;  // colourVariation / (noise deviation of one field)
};

// A picture (for example a marker image) spread over a plane.
//
// The picture lies in the plane's (u, v) coordinates with u to the right and v
// down, centred on the origin, its longer side spanning sideLength metres. In
// marker units (the longer side being 1.0), the marker point (X, Y) shows the
// picture at pixel position (X * L + W / 2, Y * L + H / 2), with L the longer
// side in pixels and pixel centres at integer positions: the rule by which the
// marker tracker turns keypoints of the picture into marker points. The
// picture therefore covers X * L + W / 2 from -0.5 to W - 0.5.
//
// Sampling is bilinear; when a pixel covers more than a picture pixel, it
// blends the two nearest levels of a Gaussian pyramid (trilinear filtering).
class ImageTexture : public Texture {
 public:
  // image: CV_8UC1, CV_8UC3 (B, G, R as cv::imread gives) or CV_8UC4 (B, G, R, A;
  // alpha ignored). Throws std::invalid_argument for an empty image, another
  // type or a side length that is not positive.
  ImageTexture(const cv::Mat& image, double sideLength);
  Colour sample(double u, double v, double footprint) const override;

  // Extent of the picture in (u, v), metres.
  double uMin() const;
  double uMax() const;
  double vMin() const;
  double vMax() const;
  // Picture pixel position of plane coordinates (u, v).
  Eigen::Vector2d pixelOf(double u, double v) const;

 private:
  Colour bilinear(int level, double x, double y) const;
  std::vector<cv::Mat> levels_;  // CV_32FC3, R, G, B in [0, 1]
  int width_;
  int height_;
  double pixelsPerMetre_;
};

}  // namespace scene

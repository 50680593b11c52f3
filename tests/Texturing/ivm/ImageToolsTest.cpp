// Image tools against hand-computed values and exact geometric identities.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <random>

#include "ivm/image_tools.h"

namespace {

using ivm::Image;
namespace img = ivm::image;
using ByteImage = Image<unsigned char>;

// Builds a single pixel with one channel per listed sample, so the length of the list decides
// whether a test gets a grey, RGB or RGBA image.
ByteImage::Ptr pixel(std::initializer_list<int> samples) {
  ByteImage::Ptr image = ByteImage::create(1, 1, static_cast<int>(samples.size()));
  int i = 0;
  for (int s : samples) image->at(i++) = static_cast<unsigned char>(s);
  return image;
}

TEST(ImageTools, GammaCorrect) {
  ByteImage::Ptr image = ByteImage::create(256, 1, 1);
  for (int i = 0; i < 256; ++i) image->at(i) = static_cast<unsigned char>(i);
  // The correction works in place, so the ramp is copied first and the original stays available
  // for comparison.
  ByteImage::Ptr same = image->duplicate();
  img::gamma_correct(same, 1.0f);
  EXPECT_EQ(same->get_data(), image->get_data());
  img::gamma_correct(image, 2.2f);
  // The exponent is the gamma itself, not its inverse: 255 * (128 / 255)^2.2 is about 55.98, which
  // rounds to 56. Mid-tones get darker, while 0 and 255 map to themselves.
  EXPECT_EQ(image->at(128), 56);
  EXPECT_EQ(image->at(0), 0);
  EXPECT_EQ(image->at(255), 255);
  EXPECT_THROW(img::gamma_correct(ByteImage::Ptr(), 2.2f), std::invalid_argument);
}

TEST(ImageTools, Desaturate) {
  // Pure red separates the modes. Lightness is the mean of the largest and smallest channel, 127.5
  // rounded up to 128. The two weighted modes show their red weight, with 54 / 255 about 0.21 and
  // 77 / 255 about 0.30. The average is 255 / 3 = 85.
  const struct {
    img::DesaturateType type;
    int grey;
  } modes[] = {{img::DESATURATE_MAXIMUM, 255},   {img::DESATURATE_LIGHTNESS, 128}, {img::DESATURATE_LUMINOSITY, 54},
               {img::DESATURATE_LUMINANCE, 77}, {img::DESATURATE_AVERAGE, 85}};
  for (const auto& m : modes) {
    const ByteImage::Ptr grey = img::desaturate<unsigned char>(pixel({255, 0, 0}), m.type);
    ASSERT_EQ(grey->channels(), 1);
    EXPECT_EQ(grey->at(0), m.grey) << "mode " << m.type;
  }
  // An alpha channel takes no part in the grey value and is passed through as the second output
  // channel: the average is still 85 and the 33 is unchanged.
  const ByteImage::Ptr withAlpha = img::desaturate<unsigned char>(pixel({255, 0, 0, 33}), img::DESATURATE_AVERAGE);
  ASSERT_EQ(withAlpha->channels(), 2);
  EXPECT_EQ(withAlpha->at(0), 85);
  EXPECT_EQ(withAlpha->at(1), 33);
  const ByteImage::Ptr white = img::desaturate<unsigned char>(pixel({255, 255, 255}), img::DESATURATE_AVERAGE);
  EXPECT_EQ(white->at(0), 255) << "the factor 0.33333334 must not overflow a byte";
}

TEST(ImageTools, DesaturateErrors) {
  // Returns the text of the exception so that the three failures, which share one exception type,
  // can be told apart. A call that does not throw yields a text that matches none of the expected
  // ones.
  const auto message = [](auto call) {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([] { img::desaturate<unsigned char>(pixel({1}), img::DESATURATE_MAXIMUM); }),
            "Image must be RGB or RGBA");
  // The cast compiles for any number, so an invalid mode can only be caught at run time. The
  // three-channel pixel makes sure that the channel check is not what fails here.
  EXPECT_EQ(message([] { img::desaturate<unsigned char>(pixel({1, 2, 3}), static_cast<img::DesaturateType>(5)); }),
            "Invalid desaturate type");
  EXPECT_EQ(message([] { img::desaturate<unsigned char>(ByteImage::ConstPtr(), img::DESATURATE_MAXIMUM); }),
            "Null image given");
}

TEST(ImageTools, SobelEdge) {
  ByteImage::Ptr flat = ByteImage::create(5, 4, 2);
  // Without any brightness change both gradients cancel out, whatever the grey level, so interior
  // and border pixels alike are zero in both channels.
  flat->fill(77);
  const ByteImage::Ptr flatEdge = img::sobel_edge<unsigned char>(flat);
  for (unsigned char v : flatEdge->get_data()) EXPECT_EQ(v, 0);

  // A 3 × 3 image: only the centre pixel can be non-zero. With a single
  // bright top-right corner, gx = gy·(−1) = 10: magnitude 10·√2.
  ByteImage::Ptr small = ByteImage::create(3, 3, 1);
  small->at(2, 0, 0) = 10;
  const ByteImage::Ptr edge = img::sobel_edge<unsigned char>(small);
  // The magnitude 14.14 is stored as 14. The other eight pixels lie on the border, where the 3 × 3
  // neighbourhood is incomplete, and are set to zero.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(edge->at(i), i == 4 ? 14 : 0) << i;

  ByteImage::Ptr step = ByteImage::create(4, 3, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 2; x < 4; ++x) step->at(x, y, 0) = 255;
  const ByteImage::Ptr stepEdge = img::sobel_edge<unsigned char>(step);
  EXPECT_EQ(stepEdge->at(1, 1, 0), 255) << "capped";
  EXPECT_EQ(stepEdge->at(2, 1, 0), 255);
  EXPECT_EQ(stepEdge->at(3, 1, 0), 0) << "border";
}

TEST(ImageTools, Crop) {
  ByteImage::Ptr image = ByteImage::create(4, 3, 3);
  // The samples are numbered 0 to 35, so no two are equal and a shifted row, column or channel
  // shows up as a wrong value.
  for (int i = 0; i < image->get_value_amount(); ++i) image->at(i) = static_cast<unsigned char>(i);
  const unsigned char magenta[3] = {255, 0, 255};

  // The arguments after the image are width, height, left, top and the fill colour. This window
  // lies fully inside, so the fill colour must not appear.
  const ByteImage::Ptr inside = img::crop<unsigned char>(image, 2, 2, 1, 1, magenta);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(inside->at(x, y, k), image->at(x + 1, y + 1, k));

  // The window starts at column 2 and is three wide, but the image ends at column 3. Output
  // columns 0 and 1 come from the image and column 2 takes the fill colour.
  const ByteImage::Ptr right = img::crop<unsigned char>(image, 3, 2, 2, 0, magenta);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int k = 0; k < 3; ++k) {
        const int expected = x < 2 ? image->at(x + 2, y, k) : magenta[k];
        EXPECT_EQ(right->at(x, y, k), expected) << x << "," << y << "," << k;
      }
    }
  }

  // A negative offset moves the image inwards: source pixel (0, 0) lands at (1, 1), and the output
  // row and column before it are filled.
  const ByteImage::Ptr topLeft = img::crop<unsigned char>(image, 2, 2, -1, -1, magenta);
  EXPECT_EQ(topLeft->at(0, 0, 0), 255);
  EXPECT_EQ(topLeft->at(1, 1, 0), image->at(0, 0, 0));

  // Each of these 2 × 2 windows just touches one side of the 4 × 3 image without overlapping it.
  // Offset 4 starts right after the last column, and offset -2 ends at column -1. The result is
  // fill colour only, not an error.
  for (const auto& r : {std::array<int, 2>{4, 0}, {-2, 0}, {0, 3}, {0, -2}}) {
    const ByteImage::Ptr outside = img::crop<unsigned char>(image, 2, 2, r[0], r[1], magenta);
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(outside->at(i * 3 + k), magenta[k]) << r[0] << "," << r[1];
  }
  // A window outside the image is allowed, but a negative size is not.
  EXPECT_THROW(img::crop<unsigned char>(image, -1, 2, 0, 0, magenta), std::invalid_argument);
  EXPECT_THROW(img::crop<unsigned char>(ByteImage::ConstPtr(), 1, 1, 0, 0, magenta), std::invalid_argument);
}

TEST(ImageTools, Conversions) {
  Image<float>::Ptr floats = Image<float>::create(4, 1, 1);
  floats->at(0) = 0.5f;
  floats->at(1) = -3.0f;
  floats->at(2) = 7.0f;
  // NaN compares false with both limits, so clamping alone need not catch it, and converting it to
  // an integer type is undefined in C++. The expected result is 0.
  floats->at(3) = std::nanf("");
  const ByteImage::Ptr bytes = img::float_to_byte_image(floats, 0.0f, 1.0f);
  // 0.5 * 255 = 127.5 rounds up to 128; -3 and 7 are clamped to the ends of the range.
  EXPECT_EQ(bytes->get_data(), (std::vector<unsigned char>{128, 0, 255, 0}));
  // Equal limits would mean dividing by zero when scaling. The result is defined as 0 instead,
  // even for the sample 7, which lies above the range.
  const ByteImage::Ptr emptyRange = img::float_to_byte_image(floats, 2.0f, 2.0f);
  for (unsigned char v : emptyRange->get_data()) EXPECT_EQ(v, 0) << "empty range";

  const Image<float>::Ptr back = img::byte_to_float_image(pixel({0, 51, 255}));
  // Bytes are divided by 255, not 256, so 51 becomes 0.2 and 255 reaches exactly 1.
  EXPECT_FLOAT_EQ(back->at(1), 0.2f);
  EXPECT_FLOAT_EQ(back->at(2), 1.0f);
  EXPECT_DOUBLE_EQ(img::byte_to_double_image(pixel({51}))->at(0), 0.2);

  Image<unsigned short>::Ptr raw = Image<unsigned short>::create(3, 1, 1);
  raw->at(0) = 65535;
  raw->at(1) = 1000;
  raw->at(2) = 3000;
  EXPECT_FLOAT_EQ(img::raw_to_float_image(raw)->at(0), 1.0f);
  // The given range 1000 to 2000 is stretched over the byte range: 1000 is the lower end and
  // becomes 0, while 3000 and 65535 lie above it and are clamped to 255.
  EXPECT_EQ(img::raw_to_byte_image(raw, 1000, 2000)->get_data(), (std::vector<unsigned char>{255, 0, 255}));

  Image<int>::Ptr ints = Image<int>::create(4, 1, 1);
  ints->at(0) = -7;
  ints->at(1) = 300;
  ints->at(2) = INT32_MIN;
  // Integers are converted by magnitude and capped, so -7 gives 7 and 300 gives 255. The smallest
  // int has no positive counterpart in int, so its magnitude cannot be formed by plain negation.
  // The fourth sample was never set and is still zero.
  EXPECT_EQ(img::int_to_byte_image(ints)->get_data(), (std::vector<unsigned char>{7, 255, 255, 0}));

  Image<double>::Ptr doubles = Image<double>::create(2, 1, 1);
  doubles->at(0) = 0.25;
  doubles->at(1) = 2.0;
  EXPECT_EQ(img::double_to_byte_image(doubles, 0.0, 0.5)->get_data(), (std::vector<unsigned char>{128, 255}));
  EXPECT_THROW(img::byte_to_float_image(ByteImage::ConstPtr()), std::invalid_argument);
}

TEST(ImageTools, Normalize) {
  Image<float>::Ptr image = Image<float>::create(3, 1, 1);
  image->at(0) = 2.0f;
  image->at(1) = 4.0f;
  image->at(2) = 3.0f;
  // The values are stretched in place so that the smallest becomes 0 and the largest 1: (3 - 2) /
  // (4 - 2) = 0.5.
  img::float_image_normalize(image);
  EXPECT_EQ(image->get_data(), (std::vector<float>{0.0f, 1.0f, 0.5f}));
  image->fill(5.0f);
  // A constant image has no spread to divide by; it becomes zero instead of NaN.
  img::float_image_normalize(image);
  EXPECT_EQ(image->get_data(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  // An image without samples has no minimum or maximum. The call only has to return, so there is
  // nothing to compare afterwards.
  img::float_image_normalize(Image<float>::create());
}

TEST(ImageTools, YCbCrOfGreys) {
  // Grey has no colour, so both chroma values sit at their midpoint 0.5 and the first value equals
  // the grey level.
  for (float g : {0.0f, 0.5f, 1.0f}) {
    float v[3] = {g, g, g};
    img::color_rgb_to_ycbcr(v);
    EXPECT_NEAR(v[0], g, 1e-6f);
    EXPECT_NEAR(v[1], 0.5f, 1e-6f);
    EXPECT_NEAR(v[2], 0.5f, 1e-6f);
  }
  float red[3] = {1.0f, 0.0f, 0.0f};
  img::color_rgb_to_ycbcr(red);
  EXPECT_NEAR(red[0], 0.299f, 1e-6f);
  // Pure red drives the third value to the top of its range, which tells the two chroma channels
  // apart.
  EXPECT_NEAR(red[2], 1.0f, 1e-6f);
}

// A float image whose two channels hold each pixel's own x and y: a
// bilinear lookup returns the looked-up point itself, so an undistorted
// image shows where each pixel was taken from.
Image<float>::Ptr coordinate_image(int w, int h) {
  Image<float>::Ptr image = Image<float>::create(w, h, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      image->at(x, y, 0) = static_cast<float>(x);
      image->at(x, y, 1) = static_cast<float>(y);
    }
  return image;
}

TEST(ImageUndistort, ZeroCoefficientsCopy) {
  ByteImage::Ptr image = ByteImage::create(5, 4, 3);
  for (int i = 0; i < image->get_value_amount(); ++i) image->at(i) = static_cast<unsigned char>(i * 3);
  const ByteImage::Ptr bundler = img::image_undistort_bundler<unsigned char>(image, 1.0, 0.0, 0.0);
  const ByteImage::Ptr vsfm = img::image_undistort_vsfm<unsigned char>(image, 1.0, 0.0);
  // This compares the pointers: even without distortion the result is a new image, not the input
  // handed back.
  EXPECT_NE(bundler, image);
  EXPECT_EQ(bundler->get_data(), image->get_data());
  EXPECT_EQ(vsfm->get_data(), image->get_data());
}

TEST(ImageUndistort, BundlerSamplesTheDistortedPoint) {
  const int w = 40, h = 30;
  // The focal length is given relative to the image width, so 0.9 means 36 pixels here. Radii are
  // divided by it before the coefficients apply.
  const double f = 0.9 * w, k1 = 0.2, k2 = 0.05;
  const Image<float>::Ptr out = img::image_undistort_bundler<float>(coordinate_image(w, h), 0.9, k1, k2);
  int outside = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      // For the corner pixel (0, 0) the offset is (-20, -15), so r2 = 625 / 1296, about 0.482, and
      // the factor is about 1.108. It would be sampled at x = 20 - 22.16 = -2.16, outside the
      // image.
      const double r2 = (dx * dx + dy * dy) / (f * f);
      const double factor = 1 + k1 * r2 + k2 * r2 * r2;
      const double sx = w / 2.0 + dx * factor, sy = h / 2.0 + dy * factor;
      // Pixels reach half a unit beyond their centres, so a point up to 0.5 outside the grid is
      // still sampled, clamped to the border. Anything further out stays black.
      if (sx < -0.5 || sx > w - 0.5 || sy < -0.5 || sy > h - 0.5) {
        EXPECT_EQ(out->at(x, y, 0), 0.0f);
        EXPECT_EQ(out->at(x, y, 1), 0.0f);
        ++outside;
        continue;
      }
      // Inside the pixel grid the lookup reproduces the point exactly.
      EXPECT_NEAR(out->at(x, y, 0), std::min(std::max(sx, 0.0), w - 1.0), 1e-3) << x << "," << y;
      EXPECT_NEAR(out->at(x, y, 1), std::min(std::max(sy, 0.0), h - 1.0), 1e-3) << x << "," << y;
    }
  }
  EXPECT_GT(outside, 0) << "the corners fall outside with a pincushion factor";
}

TEST(ImageUndistort, VsfmSourceSatisfiesTheDistortionModel) {
  const int w = 40, h = 30;
  // The two signs bend the image in opposite directions, so the solution for the source point is
  // tested on both sides of the undistorted position.
  for (double k1 : {0.3, -0.1}) {
    const double f = 1.1 * w, cx = w / 2.0, cy = h / 2.0;
    const Image<float>::Ptr out = img::image_undistort_vsfm<float>(coordinate_image(w, h), 1.1, k1);
    int checked = 0;
    for (int y = 1; y < h - 1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const double sx = out->at(x, y, 0), sy = out->at(x, y, 1);
        // Clamped samples no longer hold the point that was looked up, and black pixels hold
        // zeros, so neither can be put through the model.
        if (sx <= 0.0 || sy <= 0.0 || sx >= w - 1.0 || sy >= h - 1.0) continue;  // clamped or outside
        // The distorted point d maps back to the pixel: u = d·(1 + k1·|d|²).
        const double dx = (sx - cx) / f, dy = (sy - cy) / f;
        const double scale = 1.0 + k1 * (dx * dx + dy * dy);
        EXPECT_NEAR(dx * scale * f + cx, x, 2e-3) << "k1=" << k1 << " at " << x << "," << y;
        EXPECT_NEAR(dy * scale * f + cy, y, 2e-3) << "k1=" << k1 << " at " << x << "," << y;
        ++checked;
      }
    }
    // Guards against a test that passes because nearly everything was skipped: more than 532 of
    // the 38 * 28 = 1064 inner pixels must have been compared.
    EXPECT_GT(checked, (w - 2) * (h - 2) / 2) << "k1=" << k1;
  }
}

}  // namespace

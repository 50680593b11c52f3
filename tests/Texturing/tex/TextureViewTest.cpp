// A texture view's projection, pixel validity, validity mask and erosion,
// face quality, and the refusal of an image of the wrong size.
#include <gtest/gtest.h>

#include <cfloat>
#include <iostream>
#include <sstream>

#include "Texturing/src/views/TextureView.h"
#include "ivm/image_io.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"

namespace {

using math::Vec2f;
using math::Vec3f;

// Identity pose, focal length 1: a point (x, y, 1) lands at (8x + 3.5, 8y + 2.5).
tex::TextureView view_8x6(const std::string& file = "unused.png") {
  ivm::CameraInfo camera;
  camera.focal_length = 1.0f;
  return tex::TextureView(0, camera, file, 8, 6);
}

TEST(TextureView, ProjectsWithPixelCentresAtIntegers) {
  const tex::TextureView view = view_8x6();
  EXPECT_EQ(view.get_pixel_coords(Vec3f(0, 0, 1)), Vec2f(3.5f, 2.5f));
  EXPECT_EQ(view.get_pixel_coords(Vec3f(0.5f, -0.25f, 2)), Vec2f(5.5f, 1.5f));
}

TEST(TextureView, ValidPixelsWithoutAMask) {
  const tex::TextureView view = view_8x6();
  struct Case {
    Vec2f p;
    bool valid;
  };
  const Case cases[] = {{{0, 0}, true}, {{6.99f, 4.99f}, true}, {{7, 2}, false}, {{2, 5}, false},
                        {{-0.01f, 2}, false}, {{NAN, 2}, false}};
  for (const Case& c : cases) EXPECT_EQ(view.valid_pixel(c.p), c.valid) << c.p;
}

// Writes an 8 × 6 image and loads it into a view.
struct Loaded {
  kestor_test::TempFolder folder;
  tex::TextureView view = view_8x6(folder.file("view.ppm"));
  explicit Loaded(const ivm::Image<unsigned char>::Ptr& image) {
    ivm::image::save_ppm_file(image, folder.file("view.ppm"));
    EXPECT_TRUE(view.load_image());
  }
};

std::string mask_string(const tex::TextureView& view) {
  std::string s;
  for (int y = 0; y < view.get_height(); ++y) {
    for (int x = 0; x < view.get_width(); ++x) s += view.get_validity_mask()[x + y * view.get_width()] ? '1' : '0';
    s += '\n';
  }
  return s;
}

TEST(TextureView, ValidityMaskInvalidatesBlackRegionsConnectedToACorner) {
  // White image; black left column (touches corners), a black pixel at
  // (4, 2) enclosed by white, and black (6, 5) beside an almost black
  // bottom-right corner.
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(8, 6, 3);
  image->fill(255);
  auto black = [&](int x, int y) {
    for (int c = 0; c < 3; ++c) image->at(x, y, c) = 0;
  };
  for (int y = 0; y < 6; ++y) black(0, y);
  black(4, 2);
  black(6, 5);
  black(7, 5);
  image->at(7, 5, 2) = 1;  // not black: the corner itself stays valid
  Loaded loaded(image);
  loaded.view.generate_validity_mask();
  EXPECT_EQ(mask_string(loaded.view),
            "01111111\n"
            "01111111\n"
            "01111111\n"
            "01111111\n"
            "01111111\n"
            "01111111\n");
  // Erosion: the border goes; invalid pixels spread only from the interior,
  // so the invalid border column does not widen.
  loaded.view.erode_validity_mask();
  EXPECT_EQ(mask_string(loaded.view),
            "00000000\n"
            "01111110\n"
            "01111110\n"
            "01111110\n"
            "01111110\n"
            "00000000\n");
  EXPECT_FALSE(loaded.view.valid_pixel(Vec2f(0.5f, 2.5f))) << "a surrounding pixel is invalid";
  EXPECT_TRUE(loaded.view.valid_pixel(Vec2f(1.5f, 2.5f)));
}

TEST(TextureView, ErosionSpreadsFromInvalidInteriorPixels) {
  // A black path from the corner (0, 0) over (1, 0) down to (1, 2).
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(8, 6, 3);
  image->fill(200);
  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {1, 1}, {1, 2}})
    for (int c = 0; c < 3; ++c) image->at(x, y, c) = 0;
  Loaded loaded(image);
  loaded.view.generate_validity_mask();
  loaded.view.erode_validity_mask();
  EXPECT_EQ(mask_string(loaded.view),
            "00000000\n"
            "00011110\n"
            "00011110\n"
            "00011110\n"
            "01111110\n"
            "00000000\n");
}

TEST(TextureView, FaceQuality) {
  // A horizontal ramp: a constant gradient magnitude inside the image.
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(8, 6, 3);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) image->at(x, y, c) = static_cast<unsigned char>(10 * x);
  Loaded loaded(image);
  tex::TextureView& view = loaded.view;
  view.generate_gradient_magnitude();
  const float g = view.get_gradient_magnitude()->at(3, 3, 0) / 255.0f;
  ASSERT_GT(g, 0.0f);

  // Corners in pixels (1, 1), (5, 1), (1, 4): area 6.
  auto point = [](float px, float py) { return Vec3f((px - 3.5f) / 8.0f, (py - 2.5f) / 8.0f, 1.0f); };
  tex::Settings area_term;
  area_term.data_term = 0;
  tex::FaceProjectionInfo info;
  view.get_face_info(point(1, 1), point(5, 1), point(1, 4), &info, area_term);
  EXPECT_NEAR(info.quality, 6.0f, 1e-5f);
  view.get_face_info(point(1, 1), point(5, 1), point(1, 4), &info, tex::Settings());
  EXPECT_NEAR(info.quality, g * 6.0f, 1e-5f) << "interior pixels all have the same gradient";
  // Below half a pixel: the corners' gradients times the area.
  view.get_face_info(point(3, 3), point(3.5f, 3), point(3, 3.5f), &info, tex::Settings());
  EXPECT_NEAR(info.quality, g * 0.125f, 1e-6f);
  // Degenerate: quality 0.
  info.quality = 5.0f;
  view.get_face_info(point(1, 1), point(2, 2), point(3, 3), &info, tex::Settings());
  EXPECT_EQ(info.quality, 0.0f);
}

TEST(TextureView, AnImageOfAnotherSizeIsRefused) {
  kestor_test::TempFolder folder;
  ivm::image::save_ppm_file(ivm::Image<unsigned char>::create(9, 6, 3), folder.file("wide.ppm"));
  tex::TextureView view = view_8x6(folder.file("wide.ppm"));
  kestor_test::ConsoleCapture err(std::cerr);
  const bool loaded = view.load_image();
  EXPECT_FALSE(loaded);
  EXPECT_EQ(view.get_image(), nullptr);
  EXPECT_EQ(err.text(), "View image " + folder.file("wide.ppm") + " is 9x6 pixels, not 8x6: the view is not used.\n");
}

TEST(TextureView, MovedFromViewKeepsNoImage) {
  Loaded loaded(ivm::Image<unsigned char>::create(8, 6, 3));
  loaded.view.generate_validity_mask();
  tex::TextureView moved(std::move(loaded.view));
  EXPECT_NE(moved.get_image(), nullptr);
  EXPECT_EQ(moved.get_validity_mask().size(), 48u);
  EXPECT_EQ(loaded.view.get_image(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(loaded.view.get_validity_mask().empty());
}

}  // namespace

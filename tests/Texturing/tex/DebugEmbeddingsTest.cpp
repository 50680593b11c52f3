// Debug cards: palette, contrasting digits and the id grid.
#include <gtest/gtest.h>

#include <vector>

#include "Texturing/src/views/DebugEmbeddings.h"

namespace {

tex::TextureView view(std::size_t id, int w, int h) {
  ivm::CameraInfo camera;
  camera.focal_length = 1.0f;
  return tex::TextureView(id, camera, "unused.png", w, h);
}

// The digit stamped at (x, y) of the card in the given ink, or −1.
int read_digit(const ivm::Image<unsigned char>& card, int x, int y, unsigned char ink) {
  for (int d = 0; d <= 9; ++d) {
    bool same = true;
    for (int r = 0; r < 5 && same; ++r) {
      for (int c = 0; c < 3 && same; ++c) {
        same = (tex::font[r * 30 + 3 * d + c] != 0) == (card.at(x + c, y + r, 0) == ink && card.at(x + c, y + r, 1) == ink);
      }
    }
    if (same) return d;
  }
  return -1;
}

}  // namespace

TEST(DebugEmbeddingsTest, PaletteIsAnHsvSweep) {
  std::vector<math::Vec4f> colors;
  tex::generate_debug_colors(colors);
  ASSERT_EQ(colors.size(), 144u);
  EXPECT_EQ(colors[0], math::Vec4f(1, 0, 0, 1));
  EXPECT_EQ(colors[1], math::Vec4f(1, 0.5f, 0, 1));
  EXPECT_NEAR(colors[12][0], 0.7f, 1e-6f);
  EXPECT_NEAR(colors[12][1], 0.0f, 1e-6f);
}

TEST(DebugEmbeddingsTest, CardsCarryColourByPositionAndDigitsById) {
  std::vector<tex::TextureView> views;
  views.push_back(view(42, 40, 20));
  views.push_back(view(7, 40, 20));
  for (int i = 2; i < 145; ++i) views.push_back(view(static_cast<std::size_t>(i), 13, 6));
  views.push_back(view(1234, 14, 7));
  tex::generate_debug_embeddings(&views);
  const ivm::Image<unsigned char>& first = *views[0].get_image();
  // Red background, white digits "042" in every 13 × 6 cell.
  EXPECT_EQ(first.at(3, 0, 0), 255);
  EXPECT_EQ(first.at(3, 0, 1), 0);
  for (int x : {0, 13}) {
    for (int y : {0, 6, 12}) {
      EXPECT_EQ(read_digit(first, x, y, 255), 0) << x << "," << y;
      EXPECT_EQ(read_digit(first, x + 4, y, 255), 4) << x << "," << y;
      EXPECT_EQ(read_digit(first, x + 8, y, 255), 2) << x << "," << y;
    }
  }
  // Orange card, black digits.
  const ivm::Image<unsigned char>& second = *views[1].get_image();
  EXPECT_EQ(second.at(3, 0, 1), 127);
  EXPECT_EQ(read_digit(second, 8, 0, 0), 7);
  // Too small for a digit: plain colour; the 145th repeats the first colour.
  const ivm::Image<unsigned char>& small = *views[2].get_image();
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 13; ++x) EXPECT_EQ(small.at(x, y, 2), small.at(0, 0, 2));
  }
  const ivm::Image<unsigned char>& repeat = *views[144].get_image();
  EXPECT_EQ(repeat.at(0, 0, 0), 255);
  EXPECT_EQ(repeat.at(0, 0, 1), 0);
  // Id 1234 (on the second colour, black ink) shows its last three digits.
  const ivm::Image<unsigned char>& last = *views[145].get_image();
  EXPECT_EQ(read_digit(last, 0, 0, 0), 2);
  EXPECT_EQ(read_digit(last, 4, 0, 0), 3);
  EXPECT_EQ(read_digit(last, 8, 0, 0), 4);
}

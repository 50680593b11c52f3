/*
 * Builds the debug cards in layers: a palette computed once per call, a digit stamp that reads the
 * glyph table, and a loop over the views that fills a fresh image with one palette colour and
 * tiles the id across it. The card replaces only the view's image, so a gradient image or validity
 * mask made earlier stays as it was.
 */
#include "Texturing/src/views/DebugEmbeddings.h"

#include <cmath>
#include <stdexcept>

namespace tex {

// Rows of the glyphs 0 to 9, left to right.
const unsigned char font[150] = {
    0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0,
    1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1,
    1, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1,
    1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1,
    0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0,
};

void generate_debug_colors(std::vector<math::Vec4f>& colors) {
  for (float s = 1.0f; s > 0.0f; s = static_cast<float>(s - 0.4)) {
    for (float v = 1.0f; v > 0.0f; v = static_cast<float>(v - 0.3)) {
      for (int h = 0; h < 360; h += 30) {
        // HSV to RGB: c is the spread between the largest and smallest channel, x the middle
        // channel, and m lifts all three so that the largest equals v. With s = 0.6, v = 0.7 and h
        // = 90: c = 0.42, x = 0.21, m = 0.28, which gives (0.49, 0.7, 0.28).
        const float c = v * s;
        const float x = static_cast<float>(c * (1.0 - std::abs(std::fmod(h / 60.0, 2.0) - 1.0)));
        const float m = v - c;
        float r, g, b;
        if (h < 60) {
          r = c, g = x, b = 0;
        } else if (h < 120) {
          r = x, g = c, b = 0;
        } else if (h < 180) {
          r = 0, g = c, b = x;
        } else if (h < 240) {
          r = 0, g = x, b = c;
        } else if (h < 300) {
          r = x, g = 0, b = c;
        } else {
          r = c, g = 0, b = x;
        }
        colors.emplace_back(r + m, g + m, b + m, 1.0f);
      }
    }
  }
}

void print_number(ivm::Image<unsigned char>::Ptr image, int x, int y, int digit, math::Vector<unsigned char, 3> color) {
  if (digit < 0 || digit > 9) throw std::invalid_argument("Digit out of range");
  if (x < 0 || y < 0 || x + 3 > image->width() || y + 5 > image->height()) {
    throw std::invalid_argument("Digit outside the image");
  }
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 5; ++r) {
      // Row 2, column 1 of digit 7 is font[60 + 21 + 1] = font[82]. Clear cells are skipped, so
      // the background shows through.
      if (font[r * 30 + 3 * digit + c] == 0) continue;
      for (int k = 0; k < image->channels(); ++k) image->at(x + c, y + r, k) = color[k < 3 ? k : 2];
    }
  }
}

void generate_debug_embeddings(std::vector<TextureView>* texture_views) {
  std::vector<math::Vec4f> palette;
  generate_debug_colors(palette);
  for (std::size_t i = 0; i < texture_views->size(); ++i) {
    TextureView& view = (*texture_views)[i];
    const math::Vec4f& colour = palette[i % palette.size()];
    const float luminance = 0.3f * colour[0] + 0.59f * colour[1] + 0.11f * colour[2];
    const unsigned char ink = luminance <= 0.5f ? 255 : 0;
    const math::Vector<unsigned char, 3> text(ink, ink, ink);
    const int width = view.get_width(), height = view.get_height();
    ivm::Image<unsigned char>::Ptr card = ivm::Image<unsigned char>::create(width, height, 3);
    for (int p = 0; p < width * height; ++p) {
      for (int k = 0; k < 3; ++k) card->at(3 * p + k) = static_cast<unsigned char>(colour[k] * 255.0f);
    }
    // Ids of 1000 and more show their last three digits: the font has no
    // glyph for a first digit above 9.
    const std::size_t id = view.get_id() % 1000;
    // Digits at offsets 0, 4 and 8 fill 11 of the 13 columns, leaving a gap between ids. The loop
    // bounds keep each stamp inside the card, so print_number does not throw; a view at most 13
    // wide or 6 high gets no digits.
    for (int x = 0; x < width - 13; x += 13) {
      for (int y = 0; y < height - 6; y += 6) {
        print_number(card, x, y, static_cast<int>(id / 100), text);
        print_number(card, x + 4, y, static_cast<int>((id % 100) / 10), text);
        print_number(card, x + 8, y, static_cast<int>(id % 10), text);
      }
    }
    view.set_image(card);
  }
}

}  // namespace tex

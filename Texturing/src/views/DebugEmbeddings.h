// Debug cards for the view-selection model: every view's image becomes a
// flat colour of its own with its id stamped over it in a 3 × 5 digit
// font, so patches cut afterwards show on every face which view textures it.
#pragma once

#include <vector>

#include "Texturing/src/views/TextureView.h"
#include "ivm/image.h"
#include "math/vector.h"

namespace tex {

// 150 bytes, 5 rows of 30: digit d in columns 3d to 3d + 2, non-zero where set.
extern const unsigned char font[150];

// Appends the 144 colours of an HSV sweep (saturation 1, 0.6, 0.2; value
// 1, 0.7, 0.4, 0.1; hue in steps of 30 degrees) as RGBA in [0, 1].
void generate_debug_colors(std::vector<math::Vec4f>& colors);

// Stamps one digit (0 to 9) with its top-left corner at (x, y).
// std::invalid_argument for another digit or a stamp outside the image.
void print_number(ivm::Image<unsigned char>::Ptr image, int x, int y, int digit, math::Vector<unsigned char, 3> color);

// Replaces every view's image by its card: palette colour by list position,
// the last three decimal digits of the view's id in every 13 × 6 cell, in
// white or black, whichever contrasts.
void generate_debug_embeddings(std::vector<TextureView>* texture_views);

}  // namespace tex

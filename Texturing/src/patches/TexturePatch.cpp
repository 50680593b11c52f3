/*
 * Keeps a patch's float image together with a validity mask and an optional blending mask of the
 * same size. adjust_colors rebuilds both masks from the faces, set_pixel_value marks painted
 * pixels as fixed, prepare_blending_mask limits the solving to a strip along the border, and blend
 * runs the solver on the result. Each of these steps builds on the mask values left by the one
 * before, so their order matters. The two valid_pixel checks read only the validity mask.
 */
#include "Texturing/src/patches/TexturePatch.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Texturing/src/Tri.h"
#include "Texturing/src/patches/PoissonBlending.h"
#include "ivm/image_tools.h"
#include "kestor/Console.h"

TexturePatch::TexturePatch(int label, const Faces& faces, const Texcoords& texcoords,
                           ivm::Image<unsigned char>::Ptr source)
    : label(label), faces(faces), texcoords(texcoords) {
  image = ivm::image::byte_to_float_image(source);
  validity_mask = ivm::Image<unsigned char>::create(image->width(), image->height(), 1);
  // Until adjust_colors rebuilds the mask from the faces, the whole rectangle counts as valid.
  validity_mask->fill(255);
  blending_mask = ivm::Image<unsigned char>::create(image->width(), image->height(), 1);
  blending_mask->fill(kBlendUntouched);
}

// The images are duplicated so that painting one patch does not change its copy. The blending mask
// may be null, and the copy then has none either.
TexturePatch::TexturePatch(const TexturePatch& other)
    : label(other.label),
      faces(other.faces),
      texcoords(other.texcoords),
      image(other.image->duplicate()),
      validity_mask(other.validity_mask->duplicate()),
      blending_mask(other.blending_mask != nullptr ? other.blending_mask->duplicate() : nullptr) {}

bool TexturePatch::valid_pixel(const math::Vector<int, 2>& pixel) const {
  const int x = pixel[0], y = pixel[1];
  if (x < 0 || y < 0 || x >= get_width() || y >= get_height()) return false;
  return validity_mask == nullptr || validity_mask->at(x, y, 0) == 255;
}

bool TexturePatch::valid_pixel(const math::Vec2f& pixel) const {
  const int w = get_width(), h = get_height();
  float x = pixel[0], y = pixel[1];
  // Written as a negated range test so that NaN coordinates are rejected as well.
  if (!(x >= 0.0f && x < static_cast<float>(w) && y >= 0.0f && y < static_cast<float>(h))) return false;
  if (validity_mask == nullptr) return true;
  x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  // The four pixels that bilinear interpolation would read. At x = 2.25, y = 3 the weights are
  // 0.75 for (2, 3), 0.25 for (3, 3) and 0 for the lower two.
  const struct {
    int x, y;
    float weight;
  } taps[] = {{x0, y0, (1.0f - fx) * (1.0f - fy)}, {x1, y0, fx * (1.0f - fy)}, {x0, y1, (1.0f - fx) * fy},
              {x1, y1, fx * fy}};
  for (const auto& tap : taps) {
    // A tap of weight zero adds no colour, so an invalid pixel there does not spoil the position.
    if (tap.weight != 0.0f && validity_mask->at(tap.x, tap.y, 0) != 255) return false;
  }
  return true;
}

math::Vec3f TexturePatch::get_pixel_value(const math::Vec2f& pixel) const {
  math::Vec3f color;
  image->linear_at(pixel[0], pixel[1], &color[0]);
  return color;
}

void TexturePatch::set_pixel_value(const math::Vector<int, 2>& pixel, const math::Vec3f& color) {
  if (!valid_pixel(pixel)) zarn::printLine("!valid_pixel(pixel) ");
  for (int c = 0; c < 3; ++c) image->at(pixel[0], pixel[1], c) = color[c];
  // The painted colour becomes a boundary value for the solver instead of being solved away.
  if (blending_mask != nullptr) blending_mask->at(pixel[0], pixel[1], 0) = kBlendFixed;
}

void TexturePatch::adjust_colors(const std::vector<math::Vec3f>& adjust_values) {
  if (adjust_values.size() != texcoords.size()) {
    throw std::invalid_argument("One colour adjustment per texture coordinate needed");
  }
  const int w = get_width(), h = get_height();
  validity_mask->fill(0);
  ivm::Image<float>::Ptr adjust = ivm::Image<float>::create(w, h, 3);
  // How far outside a face a pixel may lie and still be textured by it.
  const float kRing = 1.4142135f;
  for (std::size_t i = 0; i < texcoords.size() / 3; ++i) {
    const math::Vec2f &c1 = texcoords[3 * i], &c2 = texcoords[3 * i + 1], &c3 = texcoords[3 * i + 2];
    const math::Vec3f &a1 = adjust_values[3 * i], &a2 = adjust_values[3 * i + 1], &a3 = adjust_values[3 * i + 2];
    const Tri tri(c1, c2, c3);
    const float area = tri.get_area();
    // A face with almost no area is skipped, which also keeps the edge lengths used as divisors
    // below from being zero.
    if (area < 1.1920929e-7f) continue;
    const Rect<float>& box = tri.get_aabb();
    // The texture coordinates keep one pixel of border, the clamp keeps a
    // wrong coordinate from writing outside the image.
    const int x0 = std::max(0, static_cast<int>(std::floor(box.min_x)) - 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(box.min_y)) - 1);
    const int x1 = std::min(w - 1, static_cast<int>(std::ceil(box.max_x)));
    const int y1 = std::min(h - 1, static_cast<int>(std::ceil(box.max_y)));
    const float e1 = (c2 - c3).norm(), e2 = (c1 - c3).norm(), e3 = (c1 - c2).norm();
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const math::Vec3f b = tri.get_barycentric_coords(static_cast<float>(x), static_cast<float>(y));
        const bool inside = std::min({b[0], b[1], b[2]}) >= 0.0f;
        if (!inside) {
          // A pixel already claimed is not overwritten from outside a face, whereas a later face
          // that contains it does replace a ring value. The result inside faces thus does not
          // depend on the ring of a neighbour.
          if (validity_mask->at(x, y, 0) == 255) continue;
          // A negative barycentric coordinate times the area gives the triangle between the pixel
          // and the opposite edge; twice that over the edge length is the distance. With b[0] =
          // -0.5, area 2 and e1 = 2, h1 is 1, within the ring.
          const float h1 = 2.0f * -b[0] * area / e1, h2 = 2.0f * -b[1] * area / e2, h3 = 2.0f * -b[2] * area / e3;
          if (std::max({h1, h2, h3}) > kRing) continue;
        }
        // Outside the face the weights still sum to 1, so the offsets continue linearly into the
        // ring.
        const math::Vec3f value = a1 * b[0] + a2 * b[1] + a3 * b[2];
        for (int c = 0; c < 3; ++c) adjust->at(x, y, c) = value[c];
        validity_mask->at(x, y, 0) = 255;
        if (blending_mask != nullptr) blending_mask->at(x, y, 0) = inside ? kBlendSolved : kBlendRing;
      }
    }
  }
  // Offsets are added only after all faces are drawn, so a pixel covered by two faces is adjusted
  // once. Pixels that no face reached turn black.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool valid = validity_mask->at(x, y, 0) != 0;
      for (int c = 0; c < 3; ++c) image->at(x, y, c) = valid ? image->at(x, y, c) + adjust->at(x, y, c) : 0.0f;
    }
  }
}

void TexturePatch::prepare_blending_mask(std::size_t strip_width) {
  const int w = get_width(), h = get_height();
  if (blending_mask == nullptr) {
    blending_mask = ivm::Image<unsigned char>::create(w, h, 1);
    blending_mask->fill(kBlendUntouched);
  }
  auto inside = [w, h](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
  std::set<std::pair<int, int>> border;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (validity_mask->at(x, y, 0) == 0) continue;
      bool on_border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      for (int dy = -1; dy <= 1 && !on_border; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (inside(x + dx, y + dy) && validity_mask->at(x + dx, y + dy, 0) == 0) {
            on_border = true;
            break;
          }
        }
      }
      if (on_border) border.emplace(x, y);
    }
  }
  ivm::Image<unsigned char>::Ptr work = validity_mask->duplicate();
  for (std::size_t pass = 0; pass < strip_width; ++pass) {
    const std::vector<std::pair<int, int>> ring(border.begin(), border.end());
    border.clear();
    // The whole ring is cleared before its neighbours are gathered; otherwise pixels of the same
    // ring would enter the next one.
    for (const auto& p : ring) work->at(p.first, p.second, 0) = 0;
    for (const auto& p : ring) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = p.first + dx, y = p.second + dy;
          if (inside(x, y) && work->at(x, y, 0) == 255) border.emplace(x, y);
        }
      }
    }
  }
  // A painted pixel surrounded by face interior is released to the solver.
  for (int y = 1; y + 1 < h; ++y) {
    for (int x = 1; x + 1 < w; ++x) {
      if (blending_mask->at(x, y, 0) != kBlendFixed) continue;
      // Changing the mask in place cannot cascade: a released pixel has only solved direct
      // neighbours, so no other painted pixel beside it sees the change.
      if (blending_mask->at(x - 1, y, 0) == kBlendSolved && blending_mask->at(x + 1, y, 0) == kBlendSolved &&
          blending_mask->at(x, y - 1, 0) == kBlendSolved && blending_mask->at(x, y + 1, 0) == kBlendSolved) {
        blending_mask->at(x, y, 0) = kBlendSolved;
      }
    }
  }
  // work is still 255 only deeper than the strip, and border holds the outermost of those pixels.
  // With a width of 20, rings 0 to 19 keep their marks, ring 20 becomes fixed and the rest is
  // untouched. The fixing must come last, or this loop would erase it.
  for (int i = 0; i < w * h; ++i) {
    if (work->at(i) == 255) blending_mask->at(i) = kBlendUntouched;
  }
  for (const auto& p : border) blending_mask->at(p.first, p.second, 0) = kBlendFixed;
}

void TexturePatch::blend(ivm::Image<float>::ConstPtr orig) {
  if (blending_mask == nullptr) return;
  // With alpha 1 only the Laplacian of orig is kept; the image itself supplies just the fixed
  // values.
  poisson_blend(orig, blending_mask, image, 1.0f);
  // Ring pixels served the solver as boundary values and lie outside the faces, so they stop being
  // valid once the solve is done.
  for (int i = 0; i < blending_mask->get_pixel_amount(); ++i) {
    if (blending_mask->at(i) == kBlendRing) validity_mask->at(i) = 0;
  }
}

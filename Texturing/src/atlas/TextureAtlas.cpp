/*
 * Fills one atlas in two phases. While it is open, each insertion reserves a place in the bin,
 * then writes the patch's colours and mask there and appends its faces and shifted texture
 * coordinates. Finalising spreads the colours beyond the patch borders with the help of the mask,
 * then replaces repeated coordinates by indices. The bin and the mask serve only the first phase
 * and are released on the way.
 */
#include "Texturing/src/atlas/TextureAtlas.h"

#include <map>
#include <vector>
#include <utility>

#include "ivm/image_tools.h"
#include "util/exception.h"

// The channel count comes from src, so one routine serves both the colour image and the
// one-channel mask. The caller must make sure that src, shifted by the border, lies within dest.
void copy_into(ivm::Image<unsigned char>::ConstPtr src, int x, int y, ivm::Image<unsigned char>::Ptr dest,
               int border) {
  const int channels = src->channels();
  for (int j = 0; j < src->height(); ++j) {
    for (int i = 0; i < src->width(); ++i) {
      for (int c = 0; c < channels; ++c) dest->at(x + border + i, y + border + j, c) = src->at(i, j, c);
    }
  }
}

TextureAtlas::TextureAtlas(unsigned int size)
    : size(size),
      padding(size >> 7),
      image(ivm::Image<unsigned char>::create(static_cast<int>(size), static_cast<int>(size), 3)),
      validity_mask(ivm::Image<unsigned char>::create(static_cast<int>(size), static_cast<int>(size), 1)),
      bin(std::make_shared<RectangularBin>(size, size)) {}

bool TextureAtlas::insert(TexturePatch::ConstPtr texture_patch, float vmin, float vmax) {
  // This test must precede the use of bin, which is null after finalize.
  if (finalized) throw util::Exception("No insertion possible, TextureAtlas already finalized");
  const int pad = static_cast<int>(padding);
  // The ring is reserved on all four sides: with size 256 the padding is 2, so a 10x6 patch takes
  // up 14x10 pixels.
  Rect<int> rect(0, 0, texture_patch->get_width() + 2 * pad, texture_patch->get_height() + 2 * pad);
  if (!bin->insert(&rect)) return false;

  ivm::Image<unsigned char>::Ptr bytes = ivm::image::float_to_byte_image(texture_patch->get_image(), vmin, vmax);
  // Applied to the byte copy, so the patch keeps its linear float samples.
  ivm::image::gamma_correct(bytes, 1.0f / 2.2f);
  copy_into(bytes, rect.min_x, rect.min_y, image, pad);
  copy_into(texture_patch->get_validity_mask(), rect.min_x, rect.min_y, validity_mask, pad);

  const TexturePatch::Faces& patch_faces = texture_patch->get_faces();
  faces.insert(faces.end(), patch_faces.begin(), patch_faces.end());
  // Pixel 0 maps to 0 and pixel size - 1 to 1. In a 256 atlas, patch coordinate 0 placed at the
  // left edge becomes (0 + 2) / 255, about 0.0078.
  const float scale = static_cast<float>(size - 1);
  const math::Vec2f offset(static_cast<float>(pad + rect.min_x), static_cast<float>(pad + rect.min_y));
  for (const math::Vec2f& t : texture_patch->get_texcoords()) texcoords.push_back((t + offset) / scale);
  return true;
}

// Grows the valid area outwards by one pixel per pass, giving each new pixel the weighted mean of
// its valid neighbours. The work is done on a copy of the mask, so validity_mask itself still
// marks only patch pixels.
void TextureAtlas::apply_edge_padding() {
  const int n = static_cast<int>(size);
  // 3 × 3 binomial weights (sum 16) by row offset, then column offset.
  const float kernel[3][3] = {{1.0f / 16, 2.0f / 16, 1.0f / 16},
                              {2.0f / 16, 4.0f / 16, 2.0f / 16},
                              {1.0f / 16, 2.0f / 16, 1.0f / 16}};
  ivm::Image<unsigned char>::Ptr mask = validity_mask->duplicate();
  // A pass reads only pixels that were valid before it and writes only
  // frontier pixels, so the order of the frontier does not change the
  // result: a list with a membership flag per pixel serves as the set.
  std::vector<unsigned char> in_frontier(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0);
  std::vector<std::pair<int, int>> frontier;
  auto add = [&](int x, int y) {
    unsigned char& flag = in_frontier[static_cast<std::size_t>(y) * n + x];
    if (flag == 0) {
      flag = 1;
      frontier.emplace_back(x, y);
    }
  };
  // The first frontier holds the pixels that are not valid themselves but touch a valid one,
  // diagonals included.
  for (int y = 0; y < n; ++y) {
    const unsigned char* row = &mask->at(0, y, 0);
    for (int x = 0; x < n; ++x) {
      if (row[x] != 255) continue;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int qx = x + dx, qy = y + dy;
          if (qx >= 0 && qy >= 0 && qx < n && qy < n && mask->at(qx, qy, 0) != 255) add(qx, qy);
        }
      }
    }
  }

  std::vector<std::pair<int, int>> newly_valid;
  // Runs padding + 1 times, so the colours reach one pixel further than the ring is wide.
  for (unsigned int pass = 0; pass <= padding; ++pass) {
    newly_valid.clear();
    for (const auto& pixel : frontier) {
      const int x = pixel.first, y = pixel.second;
      // The flag is cleared on leaving the frontier, so that a later pass can add the pixel again.
      in_frontier[static_cast<std::size_t>(y) * n + x] = 0;
      float sum[3] = {0.0f, 0.0f, 0.0f}, weight = 0.0f;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int qx = x + dx, qy = y + dy;
          if (qx < 0 || qy < 0 || qx >= n || qy >= n || mask->at(qx, qy, 0) != 255) continue;
          const float k = kernel[dy + 1][dx + 1];
          weight += k;
          for (int c = 0; c < 3; ++c) sum[c] += static_cast<float>(image->at(qx, qy, c)) / 255.0f * k;
        }
      }
      if (weight == 0.0f) continue;
      // Dividing by the weights actually used keeps missing neighbours from darkening the pixel.
      // With only a side neighbour of 200 and a corner neighbour of 100 valid, the result is (2 *
      // 200 + 100) / 3 = 166.7, cut to 166.
      for (int c = 0; c < 3; ++c) image->at(x, y, c) = static_cast<unsigned char>(sum[c] / weight * 255.0f);
      newly_valid.push_back(pixel);
    }
    frontier.clear();
    // Marked only now, so that pixels of one pass do not feed each other.
    for (const auto& pixel : newly_valid) mask->at(pixel.first, pixel.second, 0) = 255;
    for (const auto& pixel : newly_valid) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int qx = pixel.first + dx, qy = pixel.second + dy;
          if (qx >= 0 && qy >= 0 && qx < n && qy < n && mask->at(qx, qy, 0) == 0) add(qx, qy);
        }
      }
    }
  }
}

// Keeps the first occurrence of each coordinate and records one index per original entry, in the
// original order: A, B, A becomes texcoords A, B with ids 0, 1, 0. Only exactly equal values
// merge, as there is no tolerance.
void TextureAtlas::merge_texcoords() {
  Texcoords all;
  all.swap(texcoords);
  std::map<math::Vec2f, std::size_t, VectorCompare> index_of;
  texcoord_ids.clear();
  texcoord_ids.reserve(all.size());
  for (const math::Vec2f& t : all) {
    auto found = index_of.find(t);
    if (found != index_of.end()) {
      texcoord_ids.push_back(found->second);
      continue;
    }
    const std::size_t index = texcoords.size();
    index_of.emplace(t, index);
    texcoords.push_back(t);
    texcoord_ids.push_back(index);
  }
}

// The edge padding reads the validity mask, so the mask may be released only after it;
// get_validity_mask returns null from then on.
void TextureAtlas::finalize() {
  if (finalized) throw util::Exception("TextureAtlas already finalized");
  bin.reset();
  apply_edge_padding();
  validity_mask.reset();
  merge_texcoords();
  finalized = true;
}

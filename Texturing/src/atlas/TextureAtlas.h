// One square texture atlas: texture patches packed with a padding ring,
// converted to 8-bit colour through a common tone-mapping range and an
// inverse gamma, the faces they texture and their atlas texture
// coordinates (normalised by size − 1, v growing downwards). Finalising
// grows the colours into the padding and merges equal coordinates; the
// atlas is read-only afterwards.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Texturing/src/atlas/RectangularBin.h"
#include "Texturing/src/patches/TexturePatch.h"
#include "ivm/image.h"
#include "math/vector.h"

// Strict order of texture coordinates: by x, then by y.
struct VectorCompare {
  bool operator()(const math::Vec2f& a, const math::Vec2f& b) const {
    return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
  }
};

// Copies every pixel (i, j) of src to dest at (x + border + i, y + border + j).
void copy_into(ivm::Image<unsigned char>::ConstPtr src, int x, int y, ivm::Image<unsigned char>::Ptr dest,
               int border);

class TextureAtlas {
 public:
  using Ptr = std::shared_ptr<TextureAtlas>;
  using Faces = std::vector<std::size_t>;
  using TexcoordIds = std::vector<std::size_t>;
  using Texcoords = std::vector<math::Vec2f>;

  // A black atlas of size × size pixels with padding size / 128.
  explicit TextureAtlas(unsigned int size);

  static Ptr create(unsigned int size) { return std::make_shared<TextureAtlas>(size); }

  // Places the patch with its padding ring; false when it does not fit.
  // util::Exception once finalized.
  bool insert(TexturePatch::ConstPtr texture_patch, float vmin, float vmax);
  // util::Exception when called twice.
  void finalize();

  unsigned int get_size() const { return size; }
  unsigned int get_padding() const { return padding; }
  bool is_finalized() const { return finalized; }
  const Faces& get_faces() const { return faces; }
  const Texcoords& get_texcoords() const { return texcoords; }
  const TexcoordIds& get_texcoord_ids() const { return texcoord_ids; }
  ivm::Image<unsigned char>::ConstPtr get_image() const { return image; }
  ivm::Image<unsigned char>::ConstPtr get_validity_mask() const { return validity_mask; }

 private:
  void apply_edge_padding();
  void merge_texcoords();

  unsigned int size;
  unsigned int padding;
  bool finalized = false;
  Faces faces;
  Texcoords texcoords;
  TexcoordIds texcoord_ids;
  ivm::Image<unsigned char>::Ptr image;
  ivm::Image<unsigned char>::Ptr validity_mask;
  RectangularBin::Ptr bin;
};

// One texture patch: a group of mesh faces with their texture coordinates in
// a floating-point RGB image (linear values in [0, 1]), a validity mask
// (255 where the pixel carries texture) and a blending mask for seam
// levelling. Texture coordinates are pixel positions with the centre of
// pixel (x, y) at (x, y), three per face in the corner order of the face,
// and lie at least one pixel inside the image.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ivm/image.h"
#include "math/vector.h"

class TexturePatch {
 public:
  using Ptr = std::shared_ptr<TexturePatch>;
  using ConstPtr = std::shared_ptr<const TexturePatch>;
  using Faces = std::vector<std::size_t>;
  using Texcoords = std::vector<math::Vec2f>;

  // Blending-mask values.
  static constexpr unsigned char kBlendUntouched = 0;
  static constexpr unsigned char kBlendRing = 64;     // just outside the faces: fixed, then invalid
  static constexpr unsigned char kBlendFixed = 128;   // painted or inner edge of the strip
  static constexpr unsigned char kBlendSolved = 255;  // on the faces

  // The image is converted to floats (byte / 255); validity starts 255
  // everywhere, blending 0 everywhere.
  TexturePatch(int label, const Faces& faces, const Texcoords& texcoords, ivm::Image<unsigned char>::Ptr image);
  // Deep copy of the images.
  TexturePatch(const TexturePatch& other);
  TexturePatch& operator=(const TexturePatch&) = delete;

  static Ptr create(int label, const Faces& faces, const Texcoords& texcoords,
                    ivm::Image<unsigned char>::Ptr image) {
    return std::make_shared<TexturePatch>(label, faces, texcoords, image);
  }

  // Inside the image and, when a validity mask exists, valid there.
  bool valid_pixel(const math::Vector<int, 2>& pixel) const;
  // Inside the image and every pixel with a non-zero bilinear weight valid.
  bool valid_pixel(const math::Vec2f& pixel) const;

  // Bilinear lookup of the three channels, clamped to the image.
  math::Vec3f get_pixel_value(const math::Vec2f& pixel) const;
  // Writes the colour and marks the pixel fixed (128) for blending; a pixel
  // that is not valid is reported on standard output and still written.
  void set_pixel_value(const math::Vector<int, 2>& pixel, const math::Vec3f& color);

  // Rasterises the faces: validity 255 on the faces and a ring of up to √2
  // pixels around them (blending 255 and 64), the offsets (one per texture
  // coordinate) interpolated onto those pixels and added; every other pixel
  // becomes black and invalid. std::invalid_argument when the offsets do
  // not match the texture coordinates.
  void adjust_colors(const std::vector<math::Vec3f>& adjust_values);

  // Blending mask for a strip of the given width along the valid region's
  // border: 255 on its face pixels (solved), 128 on its inner edge and at
  // painted pixels, 0 in the core further in, 64 on the ring outside.
  void prepare_blending_mask(std::size_t strip_width);
  // Poisson blending of the painted image with the gradients of the
  // unpainted one; the ring outside the faces becomes invalid.
  void blend(ivm::Image<float>::ConstPtr orig);

  int get_label() const { return label; }
  int get_width() const { return image->width(); }
  int get_height() const { return image->height(); }
  const Faces& get_faces() const { return faces; }
  Faces& get_faces() { return faces; }
  const Texcoords& get_texcoords() const { return texcoords; }
  Texcoords& get_texcoords() { return texcoords; }
  ivm::Image<float>::Ptr get_image() { return image; }
  ivm::Image<float>::ConstPtr get_image() const { return image; }
  ivm::Image<unsigned char>::ConstPtr get_validity_mask() const { return validity_mask; }
  ivm::Image<unsigned char>::ConstPtr get_blending_mask() const { return blending_mask; }
  void release_blending_mask() { blending_mask.reset(); }

 private:
  int label;
  Faces faces;
  Texcoords texcoords;
  ivm::Image<float>::Ptr image;
  ivm::Image<unsigned char>::Ptr validity_mask;
  ivm::Image<unsigned char>::Ptr blending_mask;
};

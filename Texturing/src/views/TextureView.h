// One calibrated photograph of the scene: its camera matrices, its image
// (loaded on demand) and the per-pixel data derived from it, a gradient
// magnitude image and a validity mask. Pixel coordinates put the centre of
// pixel (x, y) at (x, y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Texturing/src/Settings.h"
#include "Texturing/src/views/FaceProjectionInfo.h"
#include "ivm/camera.h"
#include "ivm/image.h"
#include "math/matrix.h"
#include "math/vector.h"

namespace tex {

class TextureView {
 public:
  // The camera's matrices for an image of width × height pixels; the image
  // is not opened.
  TextureView(std::size_t id, const ivm::CameraInfo& camera, const std::string& image_file, int width, int height);
  TextureView(TextureView&&) noexcept = default;
  TextureView& operator=(TextureView&&) noexcept = default;
  TextureView(const TextureView&) = delete;
  TextureView& operator=(const TextureView&) = delete;

  // Loads the image unless it is loaded (the exceptions of image loading
  // pass). An image whose size is not width × height is refused: one line
  // on the error stream, no image kept, false returned.
  bool load_image();
  // Luminance of the image, then its Sobel magnitude. Needs the image.
  void generate_gradient_magnitude();
  // Black pixels connected to an image corner through black pixels
  // (4-neighbourhood) become invalid, all others valid. Needs the image.
  void generate_validity_mask();
  // Border pixels and the 3 × 3 neighbours of every invalid pixel become invalid.
  void erode_validity_mask();

  void release_image() { image.reset(); }
  // Replaces the image (the debug cards of the view-selection model).
  void set_image(ivm::Image<unsigned char>::Ptr replacement) { image = std::move(replacement); }
  void release_gradient_magnitude() { gradient_magnitude.reset(); }
  void release_validity_mask() { std::vector<bool>().swap(validity_mask); }

  // The projection of a world point, in pixel coordinates.
  math::Vec2f get_pixel_coords(const math::Vec3f& vertex) const;
  // Whether a pixel position lies inside [0, width − 1) × [0, height − 1)
  // and, once the mask exists, its four surrounding pixels are valid.
  bool valid_pixel(const math::Vec2f& pixel) const;

  // The quality of the triangle a b c in this view (its projected area, or
  // its mean gradient magnitude times that area), and with outlier removal
  // its mean colour; quality 0 for a degenerate projection. Needs the image
  // and, for the gradient data term, the gradient magnitude.
  void get_face_info(const math::Vec3f& a, const math::Vec3f& b, const math::Vec3f& c, FaceProjectionInfo* info,
                     const Settings& settings) const;

  // Debugging aids: the triangle's bounding box cut out of the image
  // (outside pixels magenta), and the mask as a 0/255 grey image.
  void export_triangle(const math::Vec3f& a, const math::Vec3f& b, const math::Vec3f& c,
                       const std::string& filename) const;
  void export_validity_mask(const std::string& filename) const;

  std::size_t get_id() const { return static_cast<std::size_t>(id); }
  const math::Vec3f& get_pos() const { return position; }
  const math::Vec3f& get_viewing_direction() const { return viewing_direction; }
  const math::Matrix<float, 3, 3>& get_projection() const { return projection; }
  const math::Matrix<float, 4, 4>& get_world_to_cam() const { return world_to_cam; }
  int get_width() const { return width; }
  int get_height() const { return height; }
  const std::string& get_image_file() const { return image_file; }
  ivm::Image<unsigned char>::Ptr get_image() const { return image; }
  ivm::Image<unsigned char>::Ptr get_gradient_magnitude() const { return gradient_magnitude; }
  const std::vector<bool>& get_validity_mask() const { return validity_mask; }

 private:
  std::uint64_t id;
  math::Vec3f position;
  math::Vec3f viewing_direction;
  math::Matrix<float, 3, 3> projection;
  math::Matrix<float, 4, 4> world_to_cam;
  int width;
  int height;
  std::string image_file;
  ivm::Image<unsigned char>::Ptr image;
  ivm::Image<unsigned char>::Ptr gradient_magnitude;
  std::vector<bool> validity_mask;
};

}  // namespace tex

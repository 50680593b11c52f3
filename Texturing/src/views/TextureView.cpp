/*
 * Projects world points and triangles into one photograph and measures what is seen there. The
 * constructor only sets up matrices; load_image must succeed, or set_image supply a picture,
 * before the gradient image or the mask is generated, and the mask must exist before it is eroded.
 * get_face_info projects a triangle, scans the pixels it covers and turns their sums into a
 * quality and a mean colour. Image, gradient and mask are separate members with their own release
 * calls, so the image can be dropped once the derived data that is needed has been made.
 */
#include "Texturing/src/views/TextureView.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <sstream>
#include <utility>

#include "Texturing/src/Tri.h"
#include "ivm/image_io.h"
#include "ivm/image_tools.h"

namespace tex {

TextureView::TextureView(std::size_t id, const ivm::CameraInfo& camera, const std::string& image_file, int width,
                         int height)
    : id(id), width(width), height(height), image_file(image_file) {
  camera.fill_calibration(projection.begin(), static_cast<float>(width), static_cast<float>(height));
  float pos[3], dir[3];
  camera.fill_camera_pos(pos);
  camera.fill_viewing_direction(dir);
  position = math::Vec3f(pos);
  viewing_direction = math::Vec3f(dir);
  camera.fill_world_to_cam(world_to_cam.begin());
}

bool TextureView::load_image() {
  // An image put in by set_image counts as loaded too, so a debug card is not replaced by the
  // file.
  if (image != nullptr) return true;
  ivm::Image<unsigned char>::Ptr loaded = ivm::image::load_file(image_file);
  // Every per-pixel access uses the view's size, so an image of another size
  // would be read out of bounds.
  if (loaded->width() != width || loaded->height() != height) {
    // One write, so that views loading on other threads cannot split the line.
    std::ostringstream line;
    line << "View image " << image_file << " is " << loaded->width() << "x" << loaded->height() << " pixels, not "
         << width << "x" << height << ": the view is not used.\n";
    std::cerr << line.str() << std::flush;
    return false;
  }
  image = std::move(loaded);
  return true;
}

void TextureView::generate_gradient_magnitude() {
  const ivm::Image<unsigned char>::Ptr grey =
      ivm::image::desaturate<unsigned char>(image, ivm::image::DESATURATE_LUMINANCE);
  gradient_magnitude = ivm::image::sobel_edge<unsigned char>(grey);
}

// Flood fill from the four corners with an explicit stack, which avoids deep recursion on large
// black areas. A pixel with any non-zero channel stays valid and stops the fill, so a black area
// enclosed by coloured pixels stays valid.
void TextureView::generate_validity_mask() {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  validity_mask.assign(pixels, true);
  if (pixels == 0) return;
  std::vector<bool> queued(pixels, false);
  std::vector<std::pair<int, int>> work;
  auto enqueue = [&](int x, int y) {
    const std::size_t i = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width;
    // Marking on entry rather than on removal puts a pixel on the stack at most once, also when
    // corners coincide in an image one pixel wide or high.
    if (queued[i]) return;
    queued[i] = true;
    work.emplace_back(x, y);
  };
  enqueue(0, 0);
  enqueue(0, height - 1);
  enqueue(width - 1, 0);
  enqueue(width - 1, height - 1);
  const int channels = image->channels();
  while (!work.empty()) {
    const auto [x, y] = work.back();
    work.pop_back();
    int sum = 0;
    for (int c = 0; c < channels; ++c) sum += image->at(x, y, c);
    if (sum > 0) continue;
    validity_mask[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width] = false;
    if (x + 1 < width) enqueue(x + 1, y);
    if (y + 1 < height) enqueue(x, y + 1);
    if (x > 0) enqueue(x - 1, y);
    if (y > 0) enqueue(x, y - 1);
  }
}

void TextureView::erode_validity_mask() {
  // The loop reads the old mask and writes to a copy. Eroding in place would let freshly cleared
  // pixels clear their own neighbours further along the scan.
  std::vector<bool> eroded(validity_mask);
  auto at = [this](int x, int y) { return static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x == 0 || x == width - 1 || y == 0 || y == height - 1) {
        eroded[at(x, y)] = false;
        continue;
      }
      if (validity_mask[at(x, y)]) continue;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) eroded[at(x + dx, y + dy)] = false;
      }
    }
  }
  validity_mask.swap(eroded);
}

math::Vec2f TextureView::get_pixel_coords(const math::Vec3f& vertex) const {
  const math::Vec3f cam = world_to_cam.mult(vertex, 1.0f);
  math::Vec3f p = projection.mult(cam);
  // Perspective division by the depth. A point on the camera plane has depth 0 and gives
  // coordinates that are not finite; a point behind the camera still gives ordinary numbers, so
  // callers must test for that themselves.
  p /= p[2];
  // The projection puts the centre of the first pixel at 0.5, the view's coordinates at 0: (200,
  // 100, 2) becomes (100, 50) and then (99.5, 49.5).
  return math::Vec2f(p[0] - 0.5f, p[1] - 0.5f);
}

bool TextureView::valid_pixel(const math::Vec2f& pixel) const {
  const float x = pixel[0], y = pixel[1];
  // Written as a negated conjunction so that NaN coordinates, for which every comparison is false,
  // are rejected as well.
  if (!(x >= 0.0f && x < static_cast<float>(width - 1) && y >= 0.0f && y < static_cast<float>(height - 1))) {
    return false;
  }
  // A mask that was not generated, or was released, has size 0; then the range test alone decides.
  if (validity_mask.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return true;
  const int x0 = static_cast<int>(std::min(std::max(x, 0.0f), static_cast<float>(width - 1)));
  const int y0 = static_cast<int>(std::min(std::max(y, 0.0f), static_cast<float>(height - 1)));
  // These are the four pixels a bilinear read blends: (10.3, 20.7) needs columns 10 and 11 in rows
  // 20 and 21.
  const int x1 = std::min(x0 + 1, width - 1);
  const int y1 = std::min(y0 + 1, height - 1);
  auto valid = [this](int px, int py) {
    return validity_mask[static_cast<std::size_t>(px) + static_cast<std::size_t>(py) * width];
  };
  return valid(x0, y0) && valid(x0, y1) && valid(x1, y0) && valid(x1, y1);
}

void TextureView::get_face_info(const math::Vec3f& a, const math::Vec3f& b, const math::Vec3f& c,
                                FaceProjectionInfo* info, const Settings& settings) const {
  math::Vec2f p1 = get_pixel_coords(a), p2 = get_pixel_coords(b), p3 = get_pixel_coords(c);
  const Tri tri(p1, p2, p3);
  const float area = tri.get_area();
  // Returns before any image access; mean_color keeps whatever the caller had in it.
  if (area < FLT_EPSILON) {
    info->quality = 0.0f;
    return;
  }

  double gradient_sum = 0.0;
  double color_sum[3] = {0.0, 0.0, 0.0};
  std::size_t samples = 0;
  // (A corner at infinity, on the camera plane, gives no finite box to scan.)
  if ((settings.data_term != 0 || settings.outlier_removal != 0) && area > 0.5f && std::isfinite(area)) {
    // Sorts the corners by row, so that p1-p3 is the edge spanning the full height and p2 is where
    // the other side bends. NaN rows could never satisfy the condition and would loop forever,
    // hence the test for a finite area above.
    while (!(p1[1] <= p2[1] && p2[1] <= p3[1])) {
      if (p1[1] > p2[1]) std::swap(p1, p2);
      if (p2[1] > p3[1]) std::swap(p2, p3);
    }
    const float m1 = (p3[1] - p1[1]) / (p3[0] - p1[0]), b1 = p1[1] - m1 * p1[0];
    const float m2 = (p2[1] - p1[1]) / (p2[0] - p1[0]), b2 = p1[1] - m2 * p1[0];
    const float m3 = (p3[1] - p2[1]) / (p3[0] - p2[0]), b3 = p2[1] - m3 * p2[0];
    // The fast path solves the edge lines for x, which fails for a vertical edge (infinite slope)
    // and for a horizontal p1-p2 or p2-p3 (division by 0). Such triangles test each pixel of the
    // box instead.
    const bool fast = std::isfinite(m1) && std::isfinite(m2) && std::isfinite(m3) && m2 != 0.0f && m3 != 0.0f;
    const Rect<float>& box = tri.get_aabb();
    const int channels = image->channels();
    for (int y = static_cast<int>(std::floor(box.min_y)); y < static_cast<int>(std::ceil(box.max_y)); ++y) {
      const float cy = static_cast<float>(y) + 0.5f;
      float xa, xb;
      if (fast) {
        xa = (cy - b1) / m1;
        // Corners (0, 0), (6, 3), (2, 8) give m1 = 4, m2 = 0.5, m3 = -1.25 and b3 = 10.5. Row 1
        // (cy = 1.5) runs from 0.375 to 3 and takes columns 0 to 2; row 4 (cy = 4.5), past the
        // bend, runs from 1.125 to 4.8 and takes columns 1 to 4.
        xb = cy <= p2[1] ? (cy - b2) / m2 : (cy - b3) / m3;
        if (xa > xb) std::swap(xa, xb);
        if (xa < box.min_x || xa > box.max_x || xb < box.min_x || xb > box.max_x) continue;
      } else {
        // The half pixel cancels the rounding offsets of the column loop, which then covers
        // floor(min_x) up to ceil(max_x) - 1.
        xa = box.min_x - 0.5f;
        xb = box.max_x + 0.5f;
      }
      for (int x = static_cast<int>(std::floor(xa + 0.5f)); x < static_cast<int>(std::ceil(xb - 0.5f)); ++x) {
        if (!fast && !tri.inside(static_cast<float>(x) + 0.5f, cy)) continue;
        // Faces of the data costs lie inside the image; any other caller's
        // pixels outside it are not sampled.
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        if (settings.outlier_removal != 0) {
          for (int k = 0; k < 3; ++k) color_sum[k] += image->at(x, y, std::min(k, channels - 1)) / 255.0;
        }
        if (settings.data_term == 1) gradient_sum += gradient_magnitude->at(x, y, 0) / 255.0;
        ++samples;
      }
    }
  }

  if (settings.data_term == 1) {
    float gmi;
    if (samples > 0) {
      gmi = static_cast<float>(gradient_sum / static_cast<double>(samples));
    } else {
      // With no pixel sampled, as for triangles of at most half a pixel in area, the mean of the
      // three interpolated corner values stands in; this also avoids dividing by 0.
      gmi = (gradient_magnitude->linear_at(p1[0], p1[1], 0) + gradient_magnitude->linear_at(p2[0], p2[1], 0) +
             gradient_magnitude->linear_at(p3[0], p3[1], 0)) /
            (3.0f * 255.0f);
    }
    // Mean times area approximates the sum of the gradient over the face, so a large face with
    // weak detail can match a small one with strong detail: 0.2 * 50 = 0.5 * 20.
    info->quality = gmi * area;
  } else if (settings.data_term == 0) {
    info->quality = area;
  }

  if (settings.outlier_removal != 0) {
    if (samples > 0) {
      for (int k = 0; k < 3; ++k) info->mean_color[k] = static_cast<float>(color_sum[k] / static_cast<double>(samples));
    } else {
      const int channels = image->channels();
      for (int k = 0; k < 3; ++k) {
        const int ch = std::min(k, channels - 1);
        info->mean_color[k] = (image->linear_at(p1[0], p1[1], ch) + image->linear_at(p2[0], p2[1], ch) +
                               image->linear_at(p3[0], p3[1], ch)) /
                              (3.0f * 255.0f);
      }
    }
  }
}

void TextureView::export_triangle(const math::Vec3f& a, const math::Vec3f& b, const math::Vec3f& c,
                                  const std::string& filename) const {
  const Tri tri(get_pixel_coords(a), get_pixel_coords(b), get_pixel_coords(c));
  const Rect<float>& box = tri.get_aabb();
  const unsigned char magenta[4] = {255, 0, 255, 255};
  const ivm::Image<unsigned char>::Ptr cut = ivm::image::crop<unsigned char>(
      image, static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height())),
      static_cast<int>(std::floor(box.min_x)), static_cast<int>(std::floor(box.min_y)), magenta);
  ivm::image::save_file(cut, filename);
}

void TextureView::export_validity_mask(const std::string& filename) const {
  const ivm::Image<unsigned char>::Ptr mask = ivm::Image<unsigned char>::create(width, height, 1);
  // Bounded by both sizes, so an empty mask is not read past its end.
  for (std::size_t i = 0; i < validity_mask.size() && i < static_cast<std::size_t>(mask->get_pixel_amount()); ++i) {
    mask->at(static_cast<int>(i)) = validity_mask[i] ? 255 : 0;
  }
  ivm::image::save_file(mask, filename);
}

}  // namespace tex

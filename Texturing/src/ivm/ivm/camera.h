// The parameters of one pinhole camera, independent of the image size: the
// focal length is relative to the larger image side, the principal point
// relative to the image width and height. A world point X maps to camera
// coordinates R·X + t; the camera looks along its +z axis. All matrix
// outputs are row-major float arrays supplied by the caller.
#pragma once

#include <string>

namespace ivm {

class CameraInfo {
 public:
  CameraInfo();

  void fill_camera_pos(float* pos) const;            // −Rᵀ·t
  void fill_viewing_direction(float* dir) const;     // third row of R
  void fill_world_to_cam(float* mat) const;          // [R t; 0 0 0 1]
  void fill_cam_to_world(float* mat) const;          // [Rᵀ −Rᵀ·t; 0 0 0 1]
  void fill_world_to_cam_rot(float* rot) const;      // R
  void fill_cam_to_world_rot(float* rot) const;      // Rᵀ
  void fill_camera_translation(float* trans) const;  // t
  // R and t from the first three rows of a row-major 4 × 4 matrix.
  void set_transformation(const float* mat);

  // The 3 × 3 calibration K for an image of width × height pixels and its inverse.
  void fill_calibration(float* mat, float width, float height) const;
  void fill_inverse_calibration(float* mat, float width, float height) const;
  // mat = Kd·Rd·Rsᵀ·Ks⁻¹ and vec = Kd·(td − Rd·Rsᵀ·ts), this camera being the
  // source: a source pixel (x, y) at depth d maps to mat·(x·d, y·d, d) + vec.
  void fill_reprojection(const CameraInfo& destination, float src_width, float src_height, float dst_width,
                         float dst_height, float* mat, float* vec) const;

  // The values with stream precision 10, separated by single blanks.
  std::string get_rotation_string() const;
  std::string get_translation_string() const;
  // Reads 9 (or 3) values in order; values the text does not hold keep their contents.
  void set_rotation_from_string(const std::string& text);
  void set_translation_from_string(const std::string& text);

  // The parameters as a report on standard output.
  void debug_print() const;

  float focal_length;
  float principal_point[2];
  float pixel_aspect;
  float distortion[2];
  float translation[3];
  float rotation[9];

 private:
  void focal_lengths(float width, float height, float* fx, float* fy) const;
};

}  // namespace ivm

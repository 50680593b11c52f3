/*
 * Converts one camera's stored pose and relative intrinsics into the matrices and vectors that
 * callers need, and to and from text. The pose maps world to camera, and every inverse is formed
 * with the transpose of the rotation, so the stored matrix must be orthonormal; no method checks
 * or restores that. Both calibration methods get their pixel focal lengths from focal_lengths,
 * which keeps them inverse to each other, and the reprojection is assembled from these parts.
 */
#include "ivm/camera.h"

#include <sstream>

#include "kestor/Console.h"
#include "math/matrix.h"

namespace ivm {

namespace {

// The default of 10 significant digits exceeds the 9 that a float needs to survive a round trip
// through text.
std::string values_string(const float* values, int count, int precision = 10) {
  std::ostringstream out;
  out.precision(precision);
  for (int i = 0; i < count; ++i) {
    if (i > 0) out << ' ';
    out << values[i];
  }
  return out.str();
}

void values_from_string(const std::string& text, float* values, int count) {
  std::istringstream in(text);
  for (int i = 0; i < count; ++i) {
    // Extraction goes through a local because a failed read may store 0 in its target; this way
    // the values from the first unreadable one on keep their contents.
    float v;
    if (!(in >> v)) return;
    values[i] = v;
  }
}

}  // namespace

// A new camera sits at the world origin looking along +z, with the principal point in the image
// centre. Its focal length of 0 makes it count as invalid in a Bundle until one is set.
CameraInfo::CameraInfo()
    : focal_length(0.0f),
      principal_point{0.5f, 0.5f},
      pixel_aspect(1.0f),
      distortion{0.0f, 0.0f},
      translation{0.0f, 0.0f, 0.0f},
      rotation{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f} {}

void CameraInfo::fill_camera_pos(float* pos) const {
  const float* r = rotation;
  const float* t = translation;
  // Solves R·pos + t = 0. Indices 0, 3, 6 walk down a column of the row-major rotation, which
  // applies the transpose. With the identity and t = (1, 2, 3) the position is (−1, −2, −3).
  pos[0] = -(r[0] * t[0] + r[3] * t[1] + r[6] * t[2]);
  pos[1] = -(r[1] * t[0] + r[4] * t[1] + r[7] * t[2]);
  pos[2] = -(r[2] * t[0] + r[5] * t[1] + r[8] * t[2]);
}

void CameraInfo::fill_viewing_direction(float* dir) const {
  // The camera axis (0, 0, 1) taken back to world space by the transposed rotation is the third
  // row.
  for (int i = 0; i < 3; ++i) dir[i] = rotation[6 + i];
}

void CameraInfo::fill_world_to_cam(float* mat) const {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) mat[r * 4 + c] = rotation[r * 3 + c];
    mat[r * 4 + 3] = translation[r];
  }
  mat[12] = mat[13] = mat[14] = 0.0f;
  mat[15] = 1.0f;
}

void CameraInfo::fill_cam_to_world(float* mat) const {
  float pos[3];
  fill_camera_pos(pos);
  for (int r = 0; r < 3; ++r) {
    // Swapped indices write the transpose; the last column is the camera position, not the negated
    // translation.
    for (int c = 0; c < 3; ++c) mat[r * 4 + c] = rotation[c * 3 + r];
    mat[r * 4 + 3] = pos[r];
  }
  mat[12] = mat[13] = mat[14] = 0.0f;
  mat[15] = 1.0f;
}

void CameraInfo::fill_world_to_cam_rot(float* rot) const {
  for (int i = 0; i < 9; ++i) rot[i] = rotation[i];
}

void CameraInfo::fill_cam_to_world_rot(float* rot) const {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rot[r * 3 + c] = rotation[c * 3 + r];
}

void CameraInfo::fill_camera_translation(float* trans) const {
  for (int i = 0; i < 3; ++i) trans[i] = translation[i];
}

// The fourth row of mat is not read, and the 3 × 3 part is copied as it stands, so it must be a
// pure rotation without scale.
void CameraInfo::set_transformation(const float* mat) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) rotation[r * 3 + c] = mat[r * 4 + c];
    translation[r] = mat[r * 4 + 3];
  }
}

void CameraInfo::focal_lengths(float width, float height, float* fx, float* fy) const {
  // The focal length applies to the larger side after allowing for the pixel aspect. With 0.5 and
  // square pixels, 2000 × 1000 has aspect 2 and fx = 2000 · 0.5 = 1000; 1000 × 2000 has aspect 0.5
  // and fy = 1000. In both branches fy is pixel_aspect times fx.
  const float image_aspect = width / height * pixel_aspect;
  if (image_aspect < 1.0f) {
    *fy = height * focal_length;
    *fx = *fy / pixel_aspect;
  } else {
    *fx = width * focal_length;
    *fy = pixel_aspect * *fx;
  }
}

void CameraInfo::fill_calibration(float* mat, float width, float height) const {
  float fx, fy;
  focal_lengths(width, height, &fx, &fy);
  mat[0] = fx;
  mat[1] = 0.0f;
  mat[2] = width * principal_point[0];
  mat[3] = 0.0f;
  mat[4] = fy;
  mat[5] = height * principal_point[1];
  mat[6] = 0.0f;
  mat[7] = 0.0f;
  mat[8] = 1.0f;
}

// Written out directly, since K holds only a scale and a shift per axis: x = (u − cx) / fx. For
// width 2000, centre 0.5 and fx 1000, column 1000 maps to 1 − 1 = 0. The focal length must not be
// 0, as both rows divide by it.
void CameraInfo::fill_inverse_calibration(float* mat, float width, float height) const {
  float fx, fy;
  focal_lengths(width, height, &fx, &fy);
  mat[0] = 1.0f / fx;
  mat[1] = 0.0f;
  mat[2] = -width * principal_point[0] / fx;
  mat[3] = 0.0f;
  mat[4] = 1.0f / fy;
  mat[5] = -height * principal_point[1] / fy;
  mat[6] = 0.0f;
  mat[7] = 0.0f;
  mat[8] = 1.0f;
}

void CameraInfo::fill_reprojection(const CameraInfo& destination, float src_width, float src_height,
                                   float dst_width, float dst_height, float* mat, float* vec) const {
  math::Matrix3f ks_inv, kd, rs_t, rd;
  fill_inverse_calibration(ks_inv.begin(), src_width, src_height);
  destination.fill_calibration(kd.begin(), dst_width, dst_height);
  fill_cam_to_world_rot(rs_t.begin());
  destination.fill_world_to_cam_rot(rd.begin());
  // Turns source camera axes into destination camera axes by way of the world, so the source
  // rotation is undone first.
  const math::Matrix3f rd_rs_t = rd.mult(rs_t);
  const math::Matrix3f result = kd.mult(rd_rs_t).mult(ks_inv);
  for (int i = 0; i < 9; ++i) mat[i] = result[i];
  const math::Vec3f ts(translation), td(destination.translation);
  // A source point Xs is Rsᵀ·(Xs − ts) in the world; applying Rd and td leaves the constant part
  // td − Rd·Rsᵀ·ts, which Kd takes to pixels. It does not depend on depth, so it is returned apart
  // from the matrix.
  const math::Vec3f v = kd.mult(td - rd_rs_t.mult(ts));
  for (int i = 0; i < 3; ++i) vec[i] = v[i];
}

std::string CameraInfo::get_rotation_string() const { return values_string(rotation, 9); }
std::string CameraInfo::get_translation_string() const { return values_string(translation, 3); }
void CameraInfo::set_rotation_from_string(const std::string& text) { values_from_string(text, rotation, 9); }
void CameraInfo::set_translation_from_string(const std::string& text) { values_from_string(text, translation, 3); }

void CameraInfo::debug_print() const {
  // Default stream formatting (precision 6).
  const auto row = [this](int r) { return values_string(rotation + 3 * r, 3, 6); };
  zarn::printLine("Extrinsic camera parameters:");
  zarn::printLine("  Trans: ", values_string(translation, 3, 6));
  zarn::printLine("  Rot: ", row(0));
  zarn::printLine("       ", row(1));
  zarn::printLine("       ", row(2));
  zarn::printLine("Intrinsic camera parameters:");
  zarn::printLine("  Focal Length: ", focal_length);
  zarn::printLine("  Principal Point: ", principal_point[0], " ", principal_point[1]);
  zarn::printLine("  Pixel aspect: ", pixel_aspect);
  zarn::printLine("  Radial distortion: ", distortion[0], " ", distortion[1]);
  zarn::printLine("");
}

}  // namespace ivm

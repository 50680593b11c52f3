// One keyframe camera of a reconstruction and its ".cam" file.
//
// Pose convention: world-to-camera, x_cam = R * x_world + t. The camera is made
// from the scanner's camera matrix and the keyframe pose (see CloudObj), keeps
// single-precision copies of its calibration and pose for projecting points,
// and writes itself as the ".cam" file the texturing reads beside the image.
#pragma once

#include <cmath>
#include <string>

#include <opencv2/core.hpp>

#include "Reconstruction/src/Point3D.h"

// Camera record: focal length, world-to-camera rotation and translation, and
// the distortion fields of the NVM format.
template <typename T>
class CameraT_ {
 public:
  T focal = 0;
  T translation[3] = {0, 0, 0};
  T rotation[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  T radial = 0;
  int distortionType = 0;
  int constantFlag = 0;

  // rotation := r, nine values row by row.
  void SetMatrixRotation(const T* r) {
    for (int i = 0; i < 9; ++i) rotation[i / 3][i % 3] = r[i];
  }

  // rotation from the quaternion (w, x, y, z), normalised first; a zero
  // quaternion gives the identity.
  void SetQuaternionRotation(const T* q) {
    const T n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const T w = n > 0 ? q[0] / n : 1, x = n > 0 ? q[1] / n : 0, y = n > 0 ? q[2] / n : 0,
            z = n > 0 ? q[3] / n : 0;
    rotation[0][0] = w * w + x * x - y * y - z * z;
    rotation[0][1] = 2 * x * y - 2 * w * z;
    rotation[0][2] = 2 * x * z + 2 * w * y;
    rotation[1][0] = 2 * x * y + 2 * w * z;
    rotation[1][1] = w * w - x * x + y * y - z * z;
    rotation[1][2] = 2 * y * z - 2 * w * x;
    rotation[2][0] = 2 * x * z - 2 * w * y;
    rotation[2][1] = 2 * y * z + 2 * w * x;
    rotation[2][2] = w * w - x * x - y * y + z * z;
  }

  // translation := -R * c for the camera centre c.
  void SetCameraCenterAfterRotation(const T* c) {
    for (int i = 0; i < 3; ++i)
      translation[i] = -(rotation[i][0] * c[0] + rotation[i][1] * c[1] + rotation[i][2] * c[2]);
  }
};

class CameraModel : public CameraT_<double> {
 public:
  double spare = 0;
  float calibration[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // [f 0 cx; 0 f cy; 0 0 1]
  float worldToCam[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // [R t; 0 0 0 1]
  double width = 0;
  double height = 0;
  double cx = 0;
  double cy = 0;
  double aspect = 0;
  double k1 = 0;
  double k2 = 0;
  float cameraPos[3] = {0, 0, 0};  // R * t, refreshed with the rotation
  std::string imageName;           // base name of the keyframe image, e.g. "frame-3.jpg"
  cv::Mat rotationMat;             // R (3x3 double) the camera was made from
  cv::Mat translationMat;          // t (3x1 double)
  cv::Mat spareMat1;
  cv::Mat spareMat2;

  // rotation := the nine floats (row by row, widened), then cameraPos.
  void setRotationMatrix(const float* r);
  void getRotationMatrix(float* out) const;
  // out[i] := sum_k rotation(i, k) * translation(k).
  void camera_pos(float* out) const;
  // The optical axis in world coordinates: the third row of the rotation.
  void fill_viewing_direction(float* out) const;
  // K := [focal 0 cx; 0 focal cy; 0 0 1]; the two sizes are not read.
  void fillCalibration(float* K, float, float) const;
  void fill_world_to_cam(float* M) const;
  // cameraPos, calibration and worldToCam from the current fields.
  void compute_camera_pos();

  // Texture coordinate of a world point: (u, v) with u = x / width and
  // v = 1 - y / height of its pixel, or (-1, -1) outside [0, 1]^2 (a point at
  // depth 0 included).
  sr::Point2D get_texture_coords(sr::Point3D_<float> p) const;

  // Writes folder + imageName without its extension + ".cam": translation and
  // rotation (row by row) on the first line, focal / max(width, height) and
  // k1 on the second, without a final newline. Unopenable files are skipped.
  void saveToCamFile(std::string folder) const;
  // The text saveToCamFile writes.
  std::string camFileText() const;
};

// y[i] = sum_k M[i * cols + k] * x[k] (double sums, float results); M row-major.
void mult_by_vec(const float* M, int rows, int cols, const float* x, float* y);
// Homogeneous form: y[i] = M[i * cols + cols - 1] + sum_{k < cols - 1} M[i * cols + k] * x[k].
void mult_by_vecH(const float* M, int rows, int cols, const float* x, float* y);

/*
 * Turns a camera's double-precision pose and focal length into float matrices, projects world
 * points through them and builds the camera's text record. Callers fill the double fields,
 * compute_camera_pos derives the float copies, and get_texture_coords reads only those copies and
 * the image size. A change of pose, focal length or principal point therefore needs
 * compute_camera_pos before the next projection.
 */
#include "Reconstruction/src/CameraModel.h"

#include <algorithm>
#include <fstream>
#include <sstream>

void mult_by_vec(const float* M, int rows, int cols, const float* x, float* y) {
  for (int i = 0; i < rows; ++i) {
    double sum = 0.0;
    // The product is rounded to float before it is widened; only the additions run in double.
    for (int k = 0; k < cols; ++k) sum += static_cast<double>(M[i * cols + k] * x[k]);
    y[i] = static_cast<float>(sum);
  }
}

void mult_by_vecH(const float* M, int rows, int cols, const float* x, float* y) {
  for (int i = 0; i < rows; ++i) {
    // Starting from the last column treats x as if a 1 followed it, so x needs only cols - 1
    // values: three for a 4 x 4 matrix.
    double sum = M[i * cols + cols - 1];
    for (int k = 0; k < cols - 1; ++k) sum += static_cast<double>(M[i * cols + k] * x[k]);
    y[i] = static_cast<float>(sum);
  }
}

void CameraModel::setRotationMatrix(const float* r) {
  for (int i = 0; i < 9; ++i) rotation[i / 3][i % 3] = r[i];
  // Uses the translation held at this moment; one set afterwards needs another refresh, such as
  // compute_camera_pos.
  camera_pos(cameraPos);
}

void CameraModel::getRotationMatrix(float* out) const {
  for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(rotation[i / 3][i % 3]);
}

void CameraModel::camera_pos(float* out) const {
  for (int i = 0; i < 3; ++i) {
    float sum = 0;
    for (int k = 0; k < 3; ++k) sum += static_cast<float>(rotation[i][k] * translation[k]);
    out[i] = sum;
  }
}

void CameraModel::fill_viewing_direction(float* out) const {
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(rotation[2][k]);
}

void CameraModel::fillCalibration(float* K, float, float) const {
  const float values[9] = {static_cast<float>(focal), 0, static_cast<float>(cx), 0, static_cast<float>(focal),
                           static_cast<float>(cy), 0, 0, 1};
  std::copy(values, values + 9, K);
}

void CameraModel::fill_world_to_cam(float* M) const {
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) M[i * 4 + k] = static_cast<float>(rotation[i][k]);
    M[i * 4 + 3] = static_cast<float>(translation[i]);
  }
  M[12] = 0;
  M[13] = 0;
  M[14] = 0;
  M[15] = 1;
}

void CameraModel::compute_camera_pos() {
  camera_pos(cameraPos);
  fillCalibration(calibration, static_cast<float>(width), static_cast<float>(height));
  fill_world_to_cam(worldToCam);
}

sr::Point2D CameraModel::get_texture_coords(sr::Point3D_<float> p) const {
  const float world[3] = {p.x, p.y, p.z};
  float camera[4];
  mult_by_vecH(worldToCam, 4, 4, world, camera);
  float pixel[3];
  // The 3 x 3 product reads the first three of camera's four values. The last calibration row is 0
  // 0 1, so pixel[2] is the depth to divide by.
  mult_by_vec(calibration, 3, 3, camera, pixel);
  const float x = pixel[0] / pixel[2];
  const float y = pixel[1] / pixel[2];
  const float u = static_cast<float>(static_cast<double>(x) / width);
  // Pixel rows count downwards and v upwards: at height 480, y = 120 gives v = 0.75.
  const float v = static_cast<float>(1.0 - static_cast<double>(y) / height);
  // The negated tests also send NaN (0 / 0) outside.
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return sr::Point2D{-1, -1};
  return sr::Point2D{u, v};
}

std::string CameraModel::camFileText() const {
  std::ostringstream text;
  text << translation[0] << ' ' << translation[1] << ' ' << translation[2];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) text << ' ' << rotation[i][k];
  // Dividing by the longer side makes the focal length independent of resolution: 512 at 640 x 480
  // gives 0.8.
  text << '\n' << focal / std::max(width, height) << ' ' << k1;
  return text.str();
}

void CameraModel::saveToCamFile(std::string folder) const {
  // Names always end in ".jpg"; a shorter one keeps its whole text as stem.
  const std::string stem = imageName.size() >= 4 ? imageName.substr(0, imageName.size() - 4) : imageName;
  const std::string text = camFileText();
  std::ofstream file(folder + stem + ".cam", std::ios::out | std::ios::trunc);
  if (!file) return;
  file << text;
}

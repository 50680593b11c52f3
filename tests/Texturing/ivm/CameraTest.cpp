// Camera parameters: calibration for both orientations, poses against
// independent matrix products, and the text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/ConsoleCapture.h"
#include "ivm/camera.h"
#include "math/matrix.h"

namespace {

using ivm::CameraInfo;

// Compares just as many elements as the list holds, so it serves both 3-vectors and 3 x 3
// matrices. The array behind actual must hold at least that many floats, as nothing here can check
// its length.
void expect_matrix(const float* actual, std::initializer_list<float> expected, const char* what) {
  int i = 0;
  for (float e : expected) {
    EXPECT_FLOAT_EQ(actual[i], e) << what << " element " << i;
    ++i;
  }
}

// A random rotation from a unit quaternion.
void random_pose(std::mt19937& rng, CameraInfo* cam) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  // Braced initialisers are evaluated left to right, so the four draws keep a fixed order for a
  // given seed. Dividing them by their common length gives a unit quaternion, which the matrix
  // below needs in order to be orthonormal.
  float q[4] = {n(rng), n(rng), n(rng), n(rng)};
  const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (float& v : q) v /= len;
  const float w = q[0], x = q[1], y = q[2], z = q[3];
  // The matrix is row-major. With w = z = sqrt(0.5) and x = y = 0 it becomes 0 -1 0, 1 0 0, 0 0 1,
  // a quarter turn about the z axis.
  const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                      2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                      2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  std::copy(r, r + 9, cam->rotation);
  for (float& t : cam->translation) t = n(rng);
}

TEST(CameraInfo, Defaults) {
  const CameraInfo cam;
  EXPECT_EQ(cam.focal_length, 0.0f);
  EXPECT_EQ(cam.principal_point[0], 0.5f);
  EXPECT_EQ(cam.pixel_aspect, 1.0f);
  expect_matrix(cam.rotation, {1, 0, 0, 0, 1, 0, 0, 0, 1}, "rotation");
}

// The focal length is relative to the longer image side: with 1.0 both 640 x 480 and 480 x 640
// give 640 on the diagonal. The principal point is relative to each side, so 0.5 becomes 320 and
// 240, and the two swap with the orientation.
TEST(CameraInfo, CalibrationOfBothOrientations) {
  CameraInfo cam;
  cam.focal_length = 1.0f;
  float k[9], kinv[9];
  cam.fill_calibration(k, 640, 480);
  expect_matrix(k, {640, 0, 320, 0, 640, 240, 0, 0, 1}, "640 x 480");
  cam.fill_calibration(k, 480, 640);
  expect_matrix(k, {640, 0, 240, 0, 640, 320, 0, 0, 1}, "480 x 640");
  cam.fill_inverse_calibration(kinv, 480, 640);
  // The last column is the negated principal point divided by the focal length in pixels: -240 /
  // 640 = -0.375 and -320 / 640 = -0.5.
  expect_matrix(kinv, {1.0f / 640, 0, -240.0f / 640, 0, 1.0f / 640, -0.5f, 0, 0, 1}, "inverse");

  cam.focal_length = 0.8f;
  cam.pixel_aspect = 2.0f;
  cam.fill_calibration(k, 640, 480);
  // The pixel aspect scales the vertical entry only: 640 * 0.8 = 512 across and twice that, 1024,
  // down.
  EXPECT_FLOAT_EQ(k[0], 640 * 0.8f);
  EXPECT_FLOAT_EQ(k[4], 1280 * 0.8f);
  // K·K⁻¹ = I for any parameters.
  cam.principal_point[0] = 0.4f;
  cam.fill_calibration(k, 300, 500);
  cam.fill_inverse_calibration(kinv, 300, 500);
  const math::Matrix3f product = math::Matrix3f(k).mult(math::Matrix3f(kinv));
  // In a row-major 3 x 3 matrix the diagonal sits at indices 0, 4 and 8, hence i % 4. The
  // tolerance is absolute because the products of large and small entries leave rounding errors.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-4f) << i;
}

// With the identity rotation the camera centre, -Rᵀt, is simply the negated translation, and the
// camera looks along +z.
TEST(CameraInfo, PositionAndDirection) {
  CameraInfo cam;
  cam.translation[0] = 1;
  cam.translation[1] = 2;
  cam.translation[2] = 3;
  float pos[3], dir[3];
  cam.fill_camera_pos(pos);
  cam.fill_viewing_direction(dir);
  expect_matrix(pos, {-1, -2, -3}, "position");
  expect_matrix(dir, {0, 0, 1}, "direction");
}

TEST(CameraInfo, TransformsAreInverseOfEachOther) {
  // The fixed seed makes the twenty poses the same on each run with a given standard library, so
  // the trial number in a failure message can be reproduced.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    CameraInfo cam;
    random_pose(rng, &cam);
    float w2c[16], c2w[16], pos[3];
    cam.fill_world_to_cam(w2c);
    cam.fill_cam_to_world(c2w);
    cam.fill_camera_pos(pos);
    const math::Matrix4f product = math::Matrix4f(w2c).mult(math::Matrix4f(c2w));
    // The 4 x 4 diagonal is at indices 0, 5, 10 and 15, hence i % 5.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << trial << ":" << i;
    // The camera centre maps to the camera origin.
    const math::Vec3f origin = math::Matrix4f(w2c).mult(math::Vec3f(pos), 1.0f);
    EXPECT_NEAR(origin.norm(), 0.0f, 1e-5f);

    CameraInfo copy;
    // The second camera gets its pose only from the 4 x 4 matrix, so the getters below show that
    // the matrix carries the full rotation and translation.
    copy.set_transformation(w2c);
    float rot[9], rot_t[9], trans[3];
    copy.fill_world_to_cam_rot(rot);
    copy.fill_cam_to_world_rot(rot_t);
    copy.fill_camera_translation(trans);
    for (int r = 0; r < 3; ++r) {
      // Exact comparison is intended: the values are moved between layouts without arithmetic, so
      // no rounding is allowed for.
      EXPECT_EQ(trans[r], cam.translation[r]);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(rot[r * 3 + c], cam.rotation[r * 3 + c]);
        // The swapped indices read the transpose, which is the inverse of a rotation.
        EXPECT_EQ(rot_t[r * 3 + c], cam.rotation[c * 3 + r]);
      }
    }
  }
}

TEST(CameraInfo, ReprojectionMapsPixelsThroughTheWorld) {
  std::mt19937 rng(5);
  CameraInfo src, dst;
  src.focal_length = 0.9f;
  dst.focal_length = 1.2f;
  random_pose(rng, &src);
  random_pose(rng, &dst);
  float mat[9], vec[3];
  // The two sizes belong to the source and the destination in that order. The result maps a
  // depth-scaled source pixel p to mat * p + vec, a destination pixel still multiplied by its own
  // depth.
  src.fill_reprojection(dst, 640, 480, 320, 240, mat, vec);

  // A pixel at depth d in the source back-projected to the world and
  // projected into the destination by hand.
  const float x = 100, y = 300, d = 2.5f;
  float kinv[9], kd[9], c2w[16], w2c[16];
  src.fill_inverse_calibration(kinv, 640, 480);
  dst.fill_calibration(kd, 320, 240);
  src.fill_cam_to_world(c2w);
  dst.fill_world_to_cam(w2c);
  // The pixel goes in as (x * d, y * d, d) = (250, 750, 2.5), so K⁻¹ yields the point at depth 2.5
  // in camera space and no later division is needed.
  const math::Vec3f ray = math::Matrix3f(kinv).mult(math::Vec3f(x * d, y * d, d));
  const math::Vec3f world = math::Matrix4f(c2w).mult(ray, 1.0f);
  const math::Vec3f expected = math::Matrix3f(kd).mult(math::Matrix4f(w2c).mult(world, 1.0f));
  const math::Vec3f actual = math::Matrix3f(mat).mult(math::Vec3f(x * d, y * d, d)) + math::Vec3f(vec);
  // The bound is relative plus absolute: an expected 500 may be off by 0.501, while a value near
  // zero still gets 0.001.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-3f * std::abs(expected[i]) + 1e-3f) << i;
}

TEST(CameraInfo, TextForms) {
  CameraInfo cam;
  cam.translation[0] = 1;
  cam.translation[1] = 2;
  cam.translation[2] = 3;
  EXPECT_EQ(cam.get_translation_string(), "1 2 3");
  cam.rotation[1] = 0.1f;  // held as 0.100000001490116...
  // Ten significant digits are printed, so the float nearest to 0.1 shows its rounding error as
  // 0.1000000015, while whole numbers stay short.
  EXPECT_EQ(cam.get_rotation_string(), "1 0.1000000015 0 0 1 0 0 0 1");

  cam.set_rotation_from_string("0 1 0 -1 0 0 0 0 1\r");
  expect_matrix(cam.rotation, {0, 1, 0, -1, 0, 0, 0, 0, 1}, "with a trailing carriage return");
  cam.set_translation_from_string("7 8");
  expect_matrix(cam.translation, {7, 8, 3}, "short text keeps the rest");
  // Text without a number changes nothing, so the 7 and 8 from the call before must still be
  // there.
  cam.set_translation_from_string("x");
  expect_matrix(cam.translation, {7, 8, 3}, "no number");
}

TEST(CameraInfo, DebugReport) {
  CameraInfo cam;
  cam.focal_length = 0.5f;
  // The capture has to exist before the print, since it swaps the buffer of std::cout in its
  // constructor and puts the old one back in its destructor.
  kestor_test::ConsoleCapture capture;
  cam.debug_print();
  EXPECT_EQ(capture.text(),
            "Extrinsic camera parameters:\n  Trans: 0 0 0\n  Rot: 1 0 0\n       0 1 0\n       0 0 1\n"
            "Intrinsic camera parameters:\n  Focal Length: 0.5\n  Principal Point: 0.5 0.5\n"
            "  Pixel aspect: 1\n  Radial distortion: 0 0\n\n");
}

}  // namespace

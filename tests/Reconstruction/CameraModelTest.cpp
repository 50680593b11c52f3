// Keyframe cameras: their ".cam" file, texture coordinates of world points and
// the rotation setters of the camera record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "Reconstruction/src/CameraModel.h"
#include "support/TempFolder.h"

namespace {

// f 544, principal point (320, 240), identity pose, as the cloud makes cameras.
CameraModel identityCamera(const std::string& image) {
  CameraModel camera;
  camera.focal = 544;
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  camera.setRotationMatrix(identity);
  camera.width = 640;
  camera.height = 480;
  camera.cx = 320;
  camera.cy = 240;
  camera.aspect = camera.width / camera.height;
  // The position is derived from the pose, so it is computed after the rotation is set and again
  // whenever a test moves the camera.
  camera.compute_camera_pos();
  camera.imageName = image;
  return camera;
}

// Reads in binary so that contents are compared byte for byte; a file that cannot be opened gives
// an empty string.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CameraModel, StartsAtZero) {
  const CameraModel camera;
  EXPECT_EQ(camera.focal, 0);
  EXPECT_EQ(camera.rotation[1][1], 0);
  EXPECT_EQ(camera.width, 0);
  EXPECT_TRUE(camera.imageName.empty());
  EXPECT_TRUE(camera.rotationMat.empty());
}

// The first line holds the translation, then the nine rotation entries. The second holds the focal
// length relative to the image size, 544 / 640 = 0.85, and k1. The image's extension is replaced
// by .cam.
TEST(CameraModel, CamFileOfAnIdentityCamera) {
  const kestor_test::TempFolder scratch("kestor-cam");
  const std::string folder = scratch.str() + "/";
  identityCamera("frame-12.jpg").saveToCamFile(folder);
  EXPECT_EQ(readFile(folder + "frame-12.cam"), "0 0 0 1 0 0 0 1 0 0 0 1\n0.85 0");
}

// Numbers keep six significant digits and switch to exponent form for very small or large values.
// The 2 in fifth place shows that the rotation is written row by row, straight after the three
// translation entries.
TEST(CameraModel, CamFileNumbersUseTheDefaultStreamForm) {
  CameraModel camera = identityCamera("frame-3.jpg");
  camera.translation[0] = -0.000123456789;
  camera.translation[1] = 0.00001;
  camera.translation[2] = 1234567.0;
  camera.rotation[0][1] = 2.0;
  camera.k1 = -0.5;
  EXPECT_EQ(camera.camFileText(), "-0.000123457 1e-05 1.23457e+06 1 2 0 0 1 0 0 0 1\n0.85 -0.5");
}

// A folder that does not exist must not make the writer throw or crash.
TEST(CameraModel, AnUnwritableFolderWritesNothing) {
  identityCamera("frame-1.jpg").saveToCamFile("/nonexistent-kestor-folder/");
  EXPECT_FALSE(std::ifstream("/nonexistent-kestor-folder/frame-1.cam").good());
}

TEST(CameraModel, TextureCoordinates) {
  struct Case {
    const char* name;
    sr::Point3D_<float> world;
    float u, v;
  };
  // A point projects to pixel (544 x / z + 320, 544 y / z + 240); u is the column over 640, and v
  // counts upwards from the bottom. For the upper right quarter, the pixel is (480, 120), so u =
  // 480 / 640 = 0.75 and v = 1 - 120 / 480 = 0.75. Points outside the image or at depth 0 give
  // (-1, -1): (0, 1, 1) lands on row 784, below the last row of 480.
  const Case cases[] = {
      {"on the axis: image centre", {0, 0, 2}, 0.5f, 0.5f},
      {"left of the image", {-2, 0, 1}, -1, -1},
      {"below the image", {0, 1, 1}, -1, -1},
      {"at depth 0", {1, 1, 0}, -1, -1},
      {"at the origin itself", {0, 0, 0}, -1, -1},
      // x / z = -320 / 544 puts the pixel on the left border, u = 0 (inside).
      {"on the left border", {-320, 0, 544}, 0, 0.5f},
      {"upper right quarter", {0.5f * 320 / 544, -0.5f * 240 / 544, 1}, 0.75f, 0.75f},
  };
  const CameraModel camera = identityCamera("frame-0.jpg");
  for (const Case& c : cases) {
    const sr::Point2D t = camera.get_texture_coords(c.world);
    EXPECT_NEAR(t.u, c.u, 1e-6) << c.name;
    EXPECT_NEAR(t.v, c.v, 1e-6) << c.name;
  }
}

TEST(CameraModel, TextureCoordinatesFollowThePose) {
  // Camera at (0, 0, -5) looking along +z: world-to-camera t = (0, 0, 5).
  CameraModel camera = identityCamera("frame-0.jpg");
  camera.translation[2] = 5;
  camera.compute_camera_pos();
  const sr::Point2D t = camera.get_texture_coords({0, 0, 0});
  EXPECT_FLOAT_EQ(t.u, 0.5f);
  EXPECT_FLOAT_EQ(t.v, 0.5f);
  EXPECT_FLOAT_EQ(camera.cameraPos[2], 5.0f);
  float direction[3];
  // With an identity rotation the camera looks along +z, wherever it stands.
  camera.fill_viewing_direction(direction);
  EXPECT_EQ(direction[2], 1.0f);
}

TEST(CameraModel, MatrixVectorProducts) {
  const float M[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const float x[3] = {1, 2, 3};
  float y[3];
  // The H variant treats the 3-vector as having a fourth component of 1, so the last column is
  // added as it is: row 0 gives 1 + 4 + 9 + 4 = 18. The plain variant below multiplies that column
  // by x4[3] instead.
  mult_by_vecH(M, 3, 4, x, y);
  EXPECT_EQ(y[0], 1 + 4 + 9 + 4);
  EXPECT_EQ(y[1], 5 + 12 + 21 + 8);
  EXPECT_EQ(y[2], 9 + 20 + 33 + 12);
  const float x4[4] = {1, 2, 3, 4};
  mult_by_vec(M, 3, 4, x4, y);
  EXPECT_EQ(y[0], 1 + 4 + 9 + 16);
  EXPECT_EQ(y[2], 9 + 20 + 33 + 48);
}

TEST(CameraModel, QuaternionAndCentreSetters) {
  struct Case {
    const char* name;
    double q[4];
    double expected[9];
  };
  const double s = std::sqrt(0.5);
  // Quaternions are given scalar first and need not have unit length: (2, 0, 0, 0) still gives the
  // identity, and so does the zero quaternion, which has no direction to normalise. The quarter
  // turn has cos 45 and sin 45 degrees as its first and last components.
  const Case cases[] = {
      {"zero quaternion", {0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"scaled identity", {2, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"90 degrees about z", {s, 0, 0, s}, {0, -1, 0, 1, 0, 0, 0, 0, 1}},
      {"180 degrees about x", {0, 3, 0, 0}, {1, 0, 0, 0, -1, 0, 0, 0, -1}},
  };
  for (const Case& c : cases) {
    CameraT_<double> camera;
    camera.SetQuaternionRotation(c.q);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(camera.rotation[i / 3][i % 3], c.expected[i], 1e-12) << c.name << " " << i;
  }
  CameraT_<double> camera;
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  camera.SetMatrixRotation(identity);
  const double centre[3] = {1, 2, 3};
  // The translation is -R c, so the rotation has to be set first; with the identity, centre (1, 2,
  // 3) gives (-1, -2, -3).
  camera.SetCameraCenterAfterRotation(centre);
  EXPECT_EQ(camera.translation[0], -1);
  EXPECT_EQ(camera.translation[1], -2);
  EXPECT_EQ(camera.translation[2], -3);
}

}  // namespace

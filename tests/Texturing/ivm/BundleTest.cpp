// Bundles and their files: Bundler and Photosynther reading and writing
// (round trip, signature, truncated point lists, bad counts), NVM reading
// with its camera conversion, and camera deletion.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "ivm/bundle_io.h"
#include "util/exception.h"

namespace {

// One camera block: focal length and two distortion values, three rows of an identity rotation,
// then the translation (1, 2, 3).
const char kCamera[] = "500 0.1 0.01\n1 0 0\n0 1 0\n0 0 1\n1 2 3\n";

// The announced number of points is passed apart from their text, so a test can promise more
// points than it supplies. The header line ends in blanks, a tab and a carriage return to check
// that the signature comparison ignores them.
std::string bundler(int cameras, const std::string& points_text, int points) {
  std::string s = std::string("# Bundle file v0.3  \t\r\n") + std::to_string(cameras) + " " + std::to_string(points) + "\n";
  for (int i = 0; i < cameras; ++i) s += kCamera;
  return s + points_text;
}

// Turns the outcome into a string so that a table can compare messages. Only util::Exception is
// caught; any other type would escape and fail the test.
std::string exception_text(const std::string& file, int format) {
  try {
    kestor_test::ConsoleCapture quiet;
    ivm::load_bundler_ps_intern(file, format);
  } catch (const util::Exception& e) {
    return e;
  }
  return "no exception";
}

TEST(Bundle, ReadsBundlerFiles) {
  kestor_test::TempFolder folder;
  // A point is a position, a colour and a reference count, then view, feature, x and y for each
  // reference. The first point is feature 5 of view 0 at (10.5, -3) and feature 7 of view 1 at (1,
  // 2); the second has no references.
  folder.write("b.out", bundler(2, "0 1 2\n255 0 51\n2 0 5 10.5 -3 1 7 1 2\n3 4 5\n0 0 0\n0\n", 2));
  ivm::Bundle::Ptr bundle;
  {
    kestor_test::ConsoleCapture out;
    bundle = ivm::load_bundler_bundle(folder.file("b.out"));
    EXPECT_EQ(out.text(), "Reading Bundler file (2 cameras, 2 features)...\n");
  }
  ASSERT_EQ(bundle->get_num_cameras(), 2u);
  // Looking at the second camera also shows that the reader stayed in step through the first one.
  const ivm::CameraInfo& cam = bundle->get_cameras()[1];
  EXPECT_EQ(cam.focal_length, 500.0f);
  EXPECT_EQ(cam.distortion[1], 0.01f);
  EXPECT_EQ(cam.translation[2], 3.0f);
  EXPECT_EQ(cam.principal_point[0], 0.5f) << "defaults stay";
  ASSERT_EQ(bundle->get_features().size(), 2u);
  const ivm::Bundle::Feature3D& f = bundle->get_features()[0];
  // Colours are bytes in the file and fractions in memory: 51 / 255 = 0.2.
  EXPECT_FLOAT_EQ(f.color[2], 0.2f);
  ASSERT_EQ(f.refs.size(), 2u);
  EXPECT_EQ(f.refs[0].feature_id, 5);
  EXPECT_EQ(f.refs[0].pos[0], 10.5f);
  EXPECT_TRUE(f.contains_view_id(1));
  EXPECT_FALSE(bundle->get_features()[1].contains_view_id(0));
}

TEST(Bundle, TruncatedAndInvalidBundlerFiles) {
  kestor_test::TempFolder folder;
  // The third point is cut off: two points load and a warning names point 2.
  folder.write("cut.out", bundler(2, "0 0 0\n1 1 1\n1 0 0 1 1\n1 1 1\n2 2 2\n0\n5 5", 3));
  {
    kestor_test::ConsoleCapture err(std::cerr);
    kestor_test::ConsoleCapture out;
    const ivm::Bundle::Ptr bundle = ivm::load_bundler_bundle(folder.file("cut.out"));
    EXPECT_EQ(bundle->get_features().size(), 2u);
    // The index in the warning counts from 0, so feature 2 is the third point, the one cut off
    // after two numbers.
    EXPECT_EQ(err.text(), "Warning: Unexpected EOF (at feature 2)\n");
  }
  // A complete last point without a final newline is kept.
  folder.write("full.out", bundler(1, "0 0 0\n1 1 1\n0", 1));
  {
    kestor_test::ConsoleCapture err(std::cerr);
    kestor_test::ConsoleCapture out;
    EXPECT_EQ(ivm::load_bundler_bundle(folder.file("full.out"))->get_features().size(), 1u);
    EXPECT_EQ(err.text(), "");
  }
  struct Case {
    const char* name;
    std::string text;
    int format;
    std::string error;
  };
  // Most rows use format 1 and break one part of the file. The last has a well-formed header and
  // an unsupported format, so the error can only come from that argument. A point with more
  // references than there are cameras is refused.
  const Case cases[] = {
      {"three references, two cameras", bundler(2, "0 0 0\n1 1 1\n3 0 0 1 1 1 0 1 1 0 1 1 1\n", 1), 1,
       "Invalid feature reference amount"},
      {"wrong signature", "# Bundle file v0.2\n0 0\n", 1, "Invalid file signature: # Bundle file v0.2"},
      {"negative camera count", "# Bundle file v0.3\n-1 0\n", 1, "Spurious amount of cameras or features"},
      {"counts missing", "# Bundle file v0.3\n", 1, "Unexpected EOF in bundle file"},
      {"cameras cut off", "# Bundle file v0.3\n2 0\n500 0 0\n", 1, "Unexpected EOF in bundle file"},
      {"camera not a number", "# Bundle file v0.3\n1 0\nx 0 0 1 0 0 0 1 0 0 0 1 0 0 0\n", 1,
       "Bundle file read error"},
      {"bad format", "# Bundle file v0.3\n0 0\n", 2, "Invalid parser format"},
  };
  for (const Case& c : cases) {
    folder.write("bad.out", c.text);
    EXPECT_EQ(exception_text(folder.file("bad.out"), c.format), c.error) << c.name;
  }
  EXPECT_THROW(ivm::load_bundler_bundle(folder.file("missing.out")), util::FileException);
}

TEST(Bundle, PhotosyntherRoundTrip) {
  kestor_test::TempFolder folder;
  ivm::Bundle::Ptr bundle = ivm::Bundle::create();
  bundle->get_cameras().resize(3);
  bundle->get_cameras()[0].focal_length = 0.8f;
  bundle->get_cameras()[0].translation[1] = 2.5f;
  bundle->get_cameras()[1].focal_length = 0.9f;
  // Cameras 1 and 2 are made invalid in two different ways, by a translation that is not a number
  // and by a focal length of 0.
  bundle->get_cameras()[1].translation[0] = std::numeric_limits<float>::quiet_NaN();
  // Camera 2 keeps focal length 0.
  ivm::Bundle::Feature3D f;
  f.pos[0] = 1.5f;
  f.color[0] = 0.5f;
  f.color[1] = 1.0f;
  f.refs.push_back({0, 7, {3, 4}});
  f.refs.push_back({2, 9, {5, 6}});
  bundle->get_features().push_back(f);
  {
    kestor_test::ConsoleCapture out;
    ivm::save_ivm_bundle(bundle, folder.file("bundle.out"));
    EXPECT_EQ(out.text(), "Writing bundle (3 cameras, 1 features): " + folder.file("bundle.out") + "...\n");
  }
  const std::string text = folder.read("bundle.out");
  EXPECT_EQ(text.substr(0, text.find('\n')), ivm::PHOTOSYNTHER_SIGNATURE);
  EXPECT_NE(text.find("\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n"), std::string::npos) << "invalid cameras as zeros";
  // The colour 0.5 is written as 0.5 * 255 = 127.5, rounded to 128. Each of the two references
  // becomes view, feature and a 0, so the image positions (3, 4) and (5, 6) are lost.
  EXPECT_NE(text.find("\n128 255 0\n2 0 7 0 2 9 0\n"), std::string::npos) << text;

  kestor_test::ConsoleCapture out;
  const ivm::Bundle::Ptr back = ivm::load_ivm_bundle(folder.file("bundle.out"));
  // Invalid cameras keep their places in the file, since the references name views by index;
  // dropping camera 1 would make view 2 point past the end.
  ASSERT_EQ(back->get_num_cameras(), 3u);
  EXPECT_EQ(back->get_num_valid_cameras(), 1u);
  EXPECT_EQ(back->get_cameras()[0].translation[1], 2.5f);
  ASSERT_EQ(back->get_features().size(), 1u);
  EXPECT_EQ(back->get_features()[0].refs[1].feature_id, 9);
  EXPECT_EQ(back->get_features()[0].refs[1].pos[0], -1.0f) << "no positions in this format";
}

TEST(Bundle, DeleteCameraAndFeaturesAsMesh) {
  ivm::Bundle::Ptr bundle = ivm::Bundle::create();
  bundle->get_cameras().resize(3);
  for (ivm::CameraInfo& c : bundle->get_cameras()) c.focal_length = 1.0f;
  ivm::Bundle::Feature3D f;
  // View 1 appears twice, in the middle and at the end, so the deletion has to remove every match
  // and not stop at the first. What remains is feature 1 of view 0 and feature 3 of view 2.
  f.refs = {{0, 1, {0, 0}}, {1, 2, {0, 0}}, {2, 3, {0, 0}}, {1, 4, {0, 0}}};
  f.color[1] = 0.25f;
  bundle->get_features().push_back(f);
  bundle->delete_camera(1);
  // Deleting a camera leaves its slot in place and only makes it invalid, so the indices of later
  // views stay right.
  EXPECT_EQ(bundle->get_num_cameras(), 3u);
  EXPECT_EQ(bundle->get_num_valid_cameras(), 2u);
  ASSERT_EQ(bundle->get_features()[0].refs.size(), 2u);
  EXPECT_EQ(bundle->get_features()[0].refs[1].feature_id, 3);
  // With three slots, 3 is the first index out of range.
  EXPECT_THROW(bundle->delete_camera(3), std::invalid_argument);
  const ivm::TriangleMesh::Ptr mesh = bundle->get_features_as_mesh();
  ASSERT_EQ(mesh->get_vertices().size(), 1u);
  EXPECT_EQ(mesh->get_vertex_colors()[0], math::Vec4f(0, 0.25f, 0, 1));
  EXPECT_TRUE(mesh->get_faces().empty());
  // Only a lower limit is checked, as the references take further space on top of the cameras and
  // the feature itself.
  EXPECT_GE(bundle->get_byte_size(), 3 * sizeof(ivm::CameraInfo) + sizeof(ivm::Bundle::Feature3D));
}

TEST(Bundle, ReadsNvmFiles) {
  kestor_test::TempFolder folder;
  // A view row holds file name, focal length, quaternion with its scalar first, camera centre,
  // radial distortion and a closing 0. A point row holds position, colour, reference count and
  // four numbers per reference. Text after the signature is allowed.
  folder.write("scene.nvm",
               "NVM_V3 anything\n\n2\n"
               "img0.jpg 800 1 0 0 0 1 2 3 0.05 0\n"
               "/abs/img1.jpg 700 0 0 0 2 0 0 0 0 0\n"
               "3\n"
               "0 0 0 255 0 0 2 0 1 5 6 1 2 7 8\n"
               "1 1 1 0 0 0 0\n"
               "2 2 2 0 255 0 2 0 3 1 1 1 4 2 2\n");
  std::vector<ivm::NVMCameraInfo> infos;
  kestor_test::ConsoleCapture out;
  const ivm::Bundle::Ptr bundle = ivm::load_nvm_bundle(folder.file("scene.nvm"), &infos);
  EXPECT_EQ(out.text(),
            "NVM: Loading file...\nNVM: Number of views: 2\nNVM: Number of features: 3\n"
            "NVM: 1 strange points not seem by any camera!\n");
  ASSERT_EQ(infos.size(), 2u);
  // A relative image name is put behind the folder of the NVM file, while the absolute one below
  // stays as it is.
  EXPECT_EQ(infos[0].filename, folder.file("img0.jpg"));
  EXPECT_EQ(infos[1].filename, "/abs/img1.jpg");
  EXPECT_EQ(infos[0].radial_distortion, 0.05f);
  const ivm::CameraInfo& c0 = bundle->get_cameras()[0];
  EXPECT_EQ(c0.focal_length, 800.0f);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(c0.rotation[k], identity[k]) << k;
  // The file gives the camera centre c and the bundle stores the translation -R * c. With an
  // identity rotation the centre (1, 2, 3) becomes (-1, -2, -3).
  EXPECT_EQ(c0.translation[0], -1.0f);
  EXPECT_EQ(c0.translation[2], -3.0f);
  EXPECT_EQ(c0.distortion[0], 0.05f);
  // Quaternion (0, 0, 0, 2) normalised: a half turn about z.
  const ivm::CameraInfo& c1 = bundle->get_cameras()[1];
  EXPECT_EQ(c1.rotation[0], -1.0f);
  EXPECT_EQ(c1.rotation[4], -1.0f);
  EXPECT_EQ(c1.rotation[8], 1.0f);
  EXPECT_EQ(bundle->get_features().size(), 2u) << "the point without references is skipped";
}

TEST(Bundle, InvalidNvmFiles) {
  kestor_test::TempFolder folder;
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // A point with a single reference is an error, unlike a point with none, which the previous test
  // shows being skipped and counted.
  const Case cases[] = {
      {"signature", "NVM_V2\n0\n0\n", "Invalid NVM signature"},
      {"view count", "NVM_V3\n10001\n", "Invalid number of views: 10001"},
      {"views cut off", "NVM_V3\n1\nimg.jpg 800 1 0 0", "Unexpected EOF in NVM file"},
      {"one reference", "NVM_V3\n2\na.jpg 1 1 0 0 0 0 0 0 0 0\nb.jpg 1 1 0 0 0 0 0 0 0 0\n1\n0 0 0 0 0 0 1 0 0 1 1\n",
       "Invalid number of feature refs: 1"},
  };
  for (const Case& c : cases) {
    folder.write("bad.nvm", c.text);
    // This text stays if nothing is thrown, so a file that loads by mistake fails the comparison
    // with a readable message.
    std::string error = "no exception";
    try {
      kestor_test::ConsoleCapture quiet;
      ivm::load_nvm_bundle(folder.file("bad.nvm"));
    } catch (const util::Exception& e) {
      error = e;
    }
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace

// The driver's texturing step end to end on a rendered cube: camera files,
// views, view selection, patches, atlases and the textured OBJ, MTL, JPEG
// and timings files, checked against the cube's known geometry and the
// checkerboard it was rendered with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Reconstruction/src/Reconstructor.h"
#include "Reconstruction/src/Texture.h"
#include "ModelFromMesh.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "Texturing/tex/CubeScene.h"
#include "ivm/image_io.h"
#include "util/exception.h"
#include "util/fs.h"

namespace {

// The keyframes are rendered at this size and the driver is told the same size, so pixel positions
// in the images match the cameras' projection.
constexpr int kWidth = 640, kHeight = 480;
constexpr float kPeriod = 0.2f;  // checkerboard cell in world units
// The sides lie at coordinates of exactly 1 and -1. The end-to-end test relies on this when it
// finds a face's side from its centroid.
const tex_test::Box kCube{math::Vec3f(-1, -1, -1), math::Vec3f(1, 1, 1)};

// The cube of 12·n² faces in the driver's model, its five cameras with
// their rendered keyframe images in the folder.
void make_scene(const std::string& folder, int n, Reconstructor* driver) {
  ivm::TriangleMesh::Ptr mesh = tex_test::box_mesh({kCube}, n);
  ModelObj& model = driver->model;
  // The trailing slash is needed because file names are appended to this string directly, here and
  // in the tests that build paths from model.folder.
  model.folder = folder + "/";
  reconstruction_test::appendMeshAsGroup(*mesh, model);
  const std::vector<tex_test::CubeCamera> cameras = tex_test::cube_cameras();
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const ivm::CameraInfo& info = cameras[i].camera;
    CameraModel camera;
    camera.width = kWidth;
    camera.height = kHeight;
    // The scene's focal length is a fraction of the image width and the driver's is in pixels: 0.8
    // would become 0.8 * 640 = 512.
    camera.focal = info.focal_length * kWidth;
    for (int k = 0; k < 3; ++k) camera.translation[k] = info.translation[k];
    // The nine values are stored row by row, so entry k = 5 goes to row 1, column 2.
    for (int k = 0; k < 9; ++k) camera.rotation[k / 3][k % 3] = info.rotation[k];
    camera.imageName = "keyframe_" + std::to_string(i) + ".jpg";
    const tex::TextureView view(i, info, "", kWidth, kHeight);
    // Written at quality 100 to keep compression from shifting the two checkerboard colours, which
    // are later compared within 12 levels per channel.
    ivm::image::save_jpg_file(tex_test::render(view, {kCube}, kPeriod), model.folder + camera.imageName, 100);
    model.cameras.push_back(camera);
  }
}

// The parsed textured OBJ file.
struct Obj {
  std::string mtllib;
  std::vector<math::Vec3f> v, vn;
  std::vector<math::Vec2f> vt;
  struct Face {
    // Kept as written in the file, where OBJ indices count from 1; users of a face subtract 1
    // before indexing v, vt or vn.
    std::size_t v[3], vt[3], vn[3];
    std::string material;
  };
  std::vector<Face> f;
  std::vector<std::string> materials;  // in usemtl order
};

// Reads line by line and splits on white space. A file that can't be opened yields an empty Obj
// without a failure of its own, so callers notice it through their counts.
Obj read_obj(const std::string& file) {
  Obj obj;
  std::ifstream in(file);
  std::string line, current;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "mtllib") {
      s >> obj.mtllib;
    } else if (tag == "v" || tag == "vn") {
      math::Vec3f p;
      s >> p[0] >> p[1] >> p[2];
      (tag == "v" ? obj.v : obj.vn).push_back(p);
    } else if (tag == "vt") {
      math::Vec2f t;
      s >> t[0] >> t[1];
      obj.vt.push_back(t);
    } else if (tag == "usemtl") {
      s >> current;
      obj.materials.push_back(current);
    } else if (tag == "f") {
      Obj::Face face;
      char slash;
      // Expects all three indices per corner, as in 12/7/12, and reads each slash into a throwaway
      // character. A corner without a texture index, such as 12//12, would not parse.
      for (int k = 0; k < 3; ++k) s >> face.v[k] >> slash >> face.vt[k] >> slash >> face.vn[k];
      // A face takes the material of the last usemtl line before it, so the order of lines in the
      // file matters.
      face.material = current;
      obj.f.push_back(face);
    } else {
      // Comments, blank lines and any other tag land here and fail the test, which ties this
      // reader to exactly the tags the writer is expected to use.
      ADD_FAILURE() << "unexpected OBJ line: " << line;
    }
  }
  return obj;
}

// The rendered checkerboard colour of a point on the cube's side with the
// given axis; false when the point lies within margin of a cell edge or
// within 0.1 of the cube's edges, where every view sees the side against
// the background and the keyframe JPEG's colour bleeds.
bool checker_colour(const math::Vec3f& p, int axis, float margin, math::Vec3f* colour) {
  if (std::abs(p[(axis + 1) % 3]) > 0.9f || std::abs(p[(axis + 2) % 3]) > 0.9f) return false;
  // Turns the two in-plane coordinates into cell units: 0.5 and -0.3 become 2.5 and -1.5, both at
  // the middle of a cell.
  const float a = p[(axis + 1) % 3] / kPeriod, b = p[(axis + 2) % 3] / kPeriod;
  const float da = std::abs(a - std::round(a)), db = std::abs(b - std::round(b));
  // The distances to the nearest cell edge are scaled back to world units for the comparison. A
  // margin of 0.04 leaves the inner 0.12 of each 0.2 wide cell.
  if (da * kPeriod < margin || db * kPeriod < margin) return false;
  // Floor and not a plain cast, which would round towards zero and merge the cells on either side
  // of it: -0.5 has to fall in cell -1, not 0.
  const long u = static_cast<long>(std::floor(a)), v = static_cast<long>(std::floor(b));
  // The remainder of a negative sum can be -1 in C++, so 2 is added and the remainder taken again.
  // Cells 2 and -2 sum to 0, which is even and gives yellow; cells 0 and -1 give 1 and blue.
  const bool yellow = ((u + v) % 2 + 2) % 2 == 0;
  *colour = yellow ? math::Vec3f(255, 255, 0) : math::Vec3f(0, 0, 255);
  return true;
}

class TexturingRunTest : public ::testing::Test {
 protected:
  struct Run {
    Obj obj;
    std::string out, err, mtl;
    std::map<std::string, ivm::Image<unsigned char>::Ptr> textures;
  };

  // Runs the whole step on a fresh driver and reads the results back from disk. Repeated calls
  // within a test share the folder and the textured_1 prefix, so each run replaces the files of
  // the one before.
  Run texture(int n, bool keep_unseen) {
    Reconstructor driver;
    make_scene(folder.str(), n, &driver);
    Run run;
    {
      kestor_test::ConsoleCapture out;
      kestor_test::ConsoleCapture err(std::cerr);
      driver.projectTextureMultiple("textured_1", kWidth, kHeight, keep_unseen);
      run.out = out.text();
      run.err = err.text();
    }
    run.obj = read_obj(folder.file("textured_1.obj"));
    run.mtl = folder.read("textured_1.mtl");
    for (const std::string& m : run.obj.materials) {
      // The atlas name is built from the output prefix and the material name. A material used
      // twice is loaded twice into the same map entry.
      run.textures[m] = ivm::image::load_jpg_file(folder.file("textured_1_" + m + "_map_Kd.jpg"));
    }
    return run;
  }

  // GoogleTest constructs a new fixture for each test, so files are shared between runs of one
  // test but not between tests.
  kestor_test::TempFolder folder;
};

}  // namespace

TEST_F(TexturingRunTest, CubeIsTexturedEndToEnd) {
  struct Case {
    const char* name;
    int n;
    bool keep_unseen;
    // Each side has 2n² triangles and one of the six sides is seen by no camera. For n = 10 that
    // side's 200 faces are either dropped, leaving 1000, or kept for 1200. For n = 8 its 128 are
    // filled as a hole and all 768 remain.
    std::size_t faces;  // faces written
  } cases[] = {
      {"n = 8, the unseen side hole-filled", 8, false, 12 * 64},
      {"n = 10, unseen side dropped", 10, false, 10 * 100},
      {"n = 10, unseen side kept", 10, true, 12 * 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Run run = texture(c.n, c.keep_unseen);
    EXPECT_EQ(run.err, "");
    const Obj& obj = run.obj;
    // A closed triangle mesh with F faces has F / 2 + 2 vertices, so 12n² faces give 6n² + 2: 386
    // for n = 8 and 602 for n = 10. The number holds even when the unseen faces are dropped, as
    // vertices are still written.
    const std::size_t vertices = 6 * c.n * c.n + 2;
    EXPECT_EQ(obj.mtllib, "textured_1.mtl");
    EXPECT_EQ(obj.v.size(), vertices);
    EXPECT_EQ(obj.vn.size(), vertices);
    EXPECT_EQ(obj.f.size(), c.faces);
    // Three texture coordinates per face is the upper limit, reached only if no two corners share
    // one.
    EXPECT_LE(obj.vt.size(), 3 * obj.f.size());
    std::set<std::string> declared;
    std::istringstream mtl(run.mtl);
    for (std::string line; std::getline(mtl, line);) {
      if (line.rfind("newmtl ", 0) == 0) declared.insert(line.substr(7));
    }
    for (const std::string& m : obj.materials) EXPECT_EQ(declared.count(m), 1u) << m;
    for (const auto& texture : run.textures) {
      ASSERT_NE(texture.second, nullptr);
      // Atlases are square with a power of two as side. Such a number has a single bit set, so
      // side & (side - 1) is 0, as in 512 & 511.
      const int side = texture.second->width();
      EXPECT_EQ(side, texture.second->height());
      EXPECT_TRUE(side >= 256 && side <= 8192 && (side & (side - 1)) == 0) << side;
    }

    std::size_t checked = 0, matching = 0, unseen_black = 0, unseen = 0;
    for (const Obj::Face& face : obj.f) {
      for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(face.v[k] >= 1 && face.v[k] <= obj.v.size());
        ASSERT_TRUE(face.vt[k] >= 1 && face.vt[k] <= obj.vt.size());
        ASSERT_TRUE(face.vn[k] >= 1 && face.vn[k] <= obj.vn.size());
      }
      // The average of the three corners and the average of their texture coordinates describe the
      // same point of the triangle, which lets one sample per face be compared with the known
      // pattern.
      const math::Vec3f centroid = (obj.v[face.v[0] - 1] + obj.v[face.v[1] - 1] + obj.v[face.v[2] - 1]) / 3.0f;
      const math::Vec2f t = (obj.vt[face.vt[0] - 1] + obj.vt[face.vt[1] - 1] + obj.vt[face.vt[2] - 1]) / 3.0f;
      const ivm::Image<unsigned char>& image = *run.textures.at(face.material);
      const int size = image.width();
      const int x = static_cast<int>(std::lround(t[0] * (size - 1)));
      // Texture coordinates count upwards and image rows downwards, so the second one is flipped:
      // with a 256 pixel atlas, (0, 1) maps to pixel (0, 0) and (1, 0) to pixel (255, 255).
      const int y = static_cast<int>(std::lround((1.0f - t[1]) * (size - 1)));
      const math::Vec3f seen(image.at(x, y, 0), image.at(x, y, 1), image.at(x, y, 2));
      int axis = 0;
      // A face's centroid has one coordinate at 1 or -1, the axis of its side; the others stay
      // clearly inside because a centroid never reaches the cube's edges.
      for (int a = 0; a < 3; ++a) {
        if (std::abs(std::abs(centroid[a]) - 1.0f) < 1e-4f) axis = a;
      }
      // The side at y = -1 is the one without a camera. Its faces have no checkerboard to compare
      // with, so they are counted apart and expected to be nearly black; the limit of 30 over
      // three channels leaves room for JPEG noise.
      if (axis == 1 && centroid[1] < 0) {
        ++unseen;
        if (seen[0] + seen[1] + seen[2] < 30) ++unseen_black;
        continue;
      }
      math::Vec3f expected;
      if (!checker_colour(centroid, axis, 0.04f, &expected)) continue;
      ++checked;
      bool close = true;
      for (int k = 0; k < 3; ++k) close = close && std::abs(seen[k] - expected[k]) <= 12.0f;
      if (close) ++matching;
    }
    ASSERT_GT(checked, 0u);
    // Guard: colour fidelity of the seen sides (measured all but a few faces).
    EXPECT_GE(static_cast<double>(matching), 0.98 * checked) << matching << " of " << checked;
    // Hole patches and the placeholder stay black with seam levelling off.
    EXPECT_EQ(unseen_black, unseen);
    // 1000 faces identifies the case that drops the unseen side, where none may appear. Otherwise
    // its 2n² faces must all be there: 128 for n = 8 and 200 for n = 10.
    EXPECT_EQ(unseen, c.faces == 10u * 100u ? 0u : 2u * c.n * c.n);

    // The step lines of the run, in order.
    std::vector<std::string> expected_lines = {"\tRunning... done. (Took ", " texture patches.",
                                               "\tSorting texture patches... done.", "Working on atlas ",
                                               "\tFinalizing texture atlases... done. (Took: ",
                                               "\tSaving model... done.", "Whole texturing procedure took: "};
    std::size_t at = 0;
    for (const std::string& line : expected_lines) {
      const std::size_t found = run.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << run.out;
      // The position moves only on a hit, so one missing line is reported by itself and the lines
      // after it are still searched from the last good place.
      if (found != std::string::npos) at = found;
    }
  }
}

TEST_F(TexturingRunTest, TimingsFileListsTheTenEventsInOrder) {
  texture(4, false);
  std::ifstream in(folder.file("textured_1_timings.csv"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "Event, Absolute clocks, Absolute milliseconds, Relative clocks, Relative milliseconds");
  const char* events[] = {"Init", "Start", "Loading", "Calculating data costs", "Running MRF optimization",
                          "Calculating texture patch validity masks", "Running local seam leveling",
                          "Building OBJ model", "Saving", "Total"};
  // Starting from 0 makes the first row's relative values equal its absolute ones; every later
  // row, Total included, is measured from the row before it.
  unsigned long long last_clocks = 0, last_ms = 0;
  for (const char* event : events) {
    ASSERT_TRUE(std::getline(in, line)) << event;
    std::istringstream s(line);
    std::string name;
    // The name is read up to the first comma because event names contain spaces, which the stream
    // operator would split on.
    std::getline(s, name, ',');
    EXPECT_EQ(name, event);
    unsigned long long abs_clocks, abs_ms, rel_clocks, rel_ms;
    char comma;
    s >> abs_clocks >> comma >> abs_ms >> comma >> rel_clocks >> comma >> rel_ms;
    EXPECT_GE(abs_clocks, last_clocks) << event;
    EXPECT_GE(abs_ms, last_ms) << event;
    EXPECT_EQ(rel_clocks, abs_clocks - last_clocks) << event;
    EXPECT_EQ(rel_ms, abs_ms - last_ms) << event;
    last_clocks = abs_clocks;
    last_ms = abs_ms;
  }
  EXPECT_FALSE(std::getline(in, line));
}

TEST_F(TexturingRunTest, MissingDestinationWritesNothingAndTheNextRunSucceeds) {
  Reconstructor driver;
  make_scene(folder.str(), 2, &driver);
  const auto listing = [&] {
    std::vector<std::string> names;
    util::fs::Directory dir(folder.str());
    for (const auto& entry : dir) names.push_back(entry.name);
    return names.size();
  };
  // Counted after the scene is made, so the rendered keyframes are part of the baseline and any
  // camera file or output left behind by the failed run shows up.
  const std::size_t before = listing();
  {
    kestor_test::ConsoleCapture out;
    kestor_test::ConsoleCapture err(std::cerr);
    driver.projectTextureMultiple("missing/textured_1", kWidth, kHeight, false);
    EXPECT_EQ(err.text(), "Destination directory does not exist!\n");
  }
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(driver.getState(), Reconstructor::kNew);
  EXPECT_EQ(driver.getTexturedModel(), "");
  {
    kestor_test::ConsoleCapture out;
    // The same driver is used again on purpose: a run that stopped early must not block the next
    // one or leave a path behind in getTexturedModel.
    driver.projectTextureMultiple("textured_2", kWidth, kHeight, false);
  }
  EXPECT_TRUE(util::fs::file_exists(folder.file("textured_2.obj").c_str()));
  EXPECT_EQ(driver.getTexturedModel(), folder.file("textured_2.obj"));
}

TEST_F(TexturingRunTest, NoUsableViewStopsTheRunAndRemovesItsCameraFiles) {
  Reconstructor driver;
  make_scene(folder.str(), 2, &driver);
  // Only the image files go; the cameras stay in the model. The run therefore gets as far as
  // writing camera files before it finds nothing to load, and has to clean them up.
  for (const CameraModel& camera : driver.model.cameras) std::remove((driver.model.folder + camera.imageName).c_str());
  {
    kestor_test::ConsoleCapture out;
    kestor_test::ConsoleCapture err(std::cerr);
    driver.projectTextureMultiple("textured_1", kWidth, kHeight, false);
    EXPECT_NE(err.text(), "");
  }
  EXPECT_FALSE(util::fs::file_exists(folder.file("textured_1.obj").c_str()));
  EXPECT_FALSE(util::fs::file_exists(folder.file("keyframe_0.cam").c_str()));
}

TEST_F(TexturingRunTest, SingleCameraProjectionUsesTheLastCamera) {
  Reconstructor driver;
  make_scene(folder.str(), 2, &driver);
  {
    kestor_test::ConsoleCapture out;
    driver.projectTextureSimple();
  }
  const ModelObj& model = driver.getModel();
  ASSERT_EQ(model.texCoords.size(), model.vertices.size());
  // The scene has five cameras numbered from 0, so the last one's image is keyframe_4.jpg.
  EXPECT_EQ(model.groups[0].name, "keyframe_4.jpg");
  // There is one texture coordinate per vertex in the same order, so a corner's two indices are
  // equal.
  EXPECT_EQ(model.groups[0].faces[5].texCoordIndex[1], model.groups[0].faces[5].vertexIndex[1]);
}

TEST_F(TexturingRunTest, SeamLevellingAndTheViewSelectionModelRunWhenSwitchedOn) {
  Reconstructor driver;
  make_scene(folder.str(), 6, &driver);
  // This test calls Texture directly and not through projectTextureMultiple, so it has to write
  // the camera files itself before the projection reads the folder.
  Texture::prepareCamFiles(&driver.model);
  Arguments args;
  args.scene_descriptor = driver.model.folder;
  args.output_prefix = driver.model.folder + "levelled";
  args.settings.global_seam_leveling = true;
  args.settings.local_seam_leveling = true;
  args.write_view_selection_model = true;
  std::string out;
  {
    kestor_test::ConsoleCapture capture;
    kestor_test::ConsoleCapture err(std::cerr);
    Texture texture;
    EXPECT_TRUE(texture.largeScaleProjection(&driver.model, args, kWidth, kHeight));
    EXPECT_EQ(err.text(), "");
    out = capture.text();
  }
  EXPECT_NE(out.find("\tLhs dimensionality: "), std::string::npos);
  EXPECT_NE(out.find("Building debug objmodel:"), std::string::npos);
  const Obj levelled = read_obj(folder.file("levelled.obj"));
  const Obj debug = read_obj(folder.file("levelled_view_selection.obj"));
  // With n = 6 the cube has 12 * 36 = 432 faces, and the unseen side's 72 are among those written.
  // The view selection model has to cover the same faces.
  EXPECT_EQ(levelled.f.size(), 12u * 36u);
  EXPECT_EQ(debug.f.size(), levelled.f.size());
  EXPECT_TRUE(util::fs::file_exists(folder.file("levelled_view_selection_material0000_map_Kd.jpg").c_str()));
}

TEST_F(TexturingRunTest, TruncatedViewImageEndsTheRunWithItsException) {
  Reconstructor driver;
  make_scene(folder.str(), 2, &driver);
  const std::string image = folder.read("keyframe_0.jpg");
  // Keeps the first third of the file, so the image exists and begins normally but its data ends
  // early. That is a different case from a missing image, which ends with a message and no
  // exception.
  folder.write("keyframe_0.jpg", image.substr(0, image.size() / 3));
  kestor_test::ConsoleCapture out;
  kestor_test::ConsoleCapture err(std::cerr);
  // The mesh build catches it and releases its lock; nothing of the model is written.
  EXPECT_THROW(driver.projectTextureMultiple("textured_1", kWidth, kHeight, false), util::Exception);
  EXPECT_FALSE(util::fs::file_exists(folder.file("textured_1.obj").c_str()));
  EXPECT_EQ(driver.getTexturedModel(), "");
}

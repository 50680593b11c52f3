// View loading from a folder of ".cam" and image files: pairing by sorted
// names, the camera values read, the stops of a run (invalid camera file, no
// views) and that a later valid run in the same process still succeeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Texturing/src/ProgressCounter.h"
#include "Texturing/src/RunStopped.h"
#include "Texturing/src/views/TextureViewGeneration.h"
#include "ivm/image_io.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "util/exception.h"
#include "util/fs.h"

namespace {

// Twelve numbers, then a line starting with the focal length: translation (0.5, -1, 2), the nine
// values of an identity rotation row by row, and focal length 0.8.
constexpr char kCam[] = "0.5 -1 2 1 0 0 0 1 0 0 0 1\n0.8 0\n";

struct Loaded {
  std::vector<std::string> images;  // base names, in view order
  std::vector<std::size_t> ids;
  std::string err;
  bool stopped = false;
};

// Runs the loader for 8 x 6 pixel views and turns a RunStopped into a flag, so that a test can
// compare the outcome, the error text and the views together. Other exceptions pass through to the
// caller. Views appended before a stop would still show up in the result.
Loaded load(const std::string& folder, const tex::CameraFileList* only = nullptr) {
  Loaded result;
  std::vector<tex::TextureView> views;
  kestor_test::ConsoleCapture err(std::cerr);
  // Takes the progress output away from the test log. Both captures stand outside the try block,
  // so the error text can still be read after a stop.
  kestor_test::ConsoleCapture out;
  try {
    tex::generate_texture_views(folder, &views, 8, 6, only);
  } catch (const tex::RunStopped&) {
    result.stopped = true;
  }
  result.err = err.text();
  for (const tex::TextureView& v : views) {
    // Views hold absolute paths and each temporary folder has its own, so only the base names can
    // be compared with fixed lists.
    result.images.push_back(util::fs::basename(v.get_image_file()));
    result.ids.push_back(v.get_id());
  }
  return result;
}

using Names = std::vector<std::string>;

TEST(ViewLoading, PairsCameraFilesWithImages) {
  struct Case {
    const char* name;
    Names files;
    Names images;  // paired images in view order
  };
  // The outcomes follow from byte order and a prefix match on the name without its extension.
  // "frame-1" also begins "frame-10.jpg", so frame-1.cam takes that image when its own is absent.
  // Upper case sorts before lower case, which puts view.JPG ahead of view.cam; it is found only
  // when no later image begins with "view". In the backward case zeta.cam and zeta.png also keep
  // view.cam from being the last entry, which would be skipped.
  const Case cases[] = {
      {"numbered frames sort by name", {"frame-0.cam", "frame-0.jpg", "frame-1.cam", "frame-1.jpg", "frame-10.cam",
                                        "frame-10.jpg"},
       {"frame-0.jpg", "frame-1.jpg", "frame-10.jpg"}},
      {"a missing image pairs with the next name that begins alike",
       {"frame-1.cam", "frame-10.cam", "frame-10.jpg"},
       {"frame-10.jpg", "frame-10.jpg"}},
      {"camera without image is skipped", {"a.cam", "b.cam", "b.png"}, {"b.png"}},
      {"last entry is skipped even with its image before it", {"a.jpg", "a.jpg.cam"}, {}},
      {"backward walk finds an image sorted before the camera",
       {"view.JPG", "view.cam", "zeta.cam", "zeta.png"}, {"view.JPG", "zeta.png"}},
      {"a forward match wins over the image before",
       {"view.JPG", "view.cam", "view2.cam", "view2X.jpeg"}, {"view2X.jpeg", "view2X.jpeg"}},
      {"upper-case extensions", {"FRAME-0.CAM", "FRAME-0.JPG"}, {"FRAME-0.JPG"}},
      {"tiff and jpeg through their last four characters", {"a.cam", "a.tiff", "b.cam", "b.jpeg"},
       {"a.tiff", "b.jpeg"}},
      {"a name that is only the extension", {".cam", ".cam.jpg"}, {}},
  };
  for (const Case& c : cases) {
    kestor_test::TempFolder folder;
    for (const std::string& f : c.files) {
      const bool camera = f.size() >= 4 && (f.substr(f.size() - 4) == ".cam" || f.substr(f.size() - 4) == ".CAM");
      // Images get plain text instead of image data, so these cases pass only as long as loading
      // does not decode them.
      folder.write(f, camera ? kCam : "not read");
    }
    const Loaded loaded = load(folder.str() + "/");
    EXPECT_EQ(loaded.images, c.images) << c.name;
    // A run stops exactly when no pair is found; a camera that is skipped while others pair up is
    // no reason to stop.
    EXPECT_EQ(loaded.stopped, c.images.empty()) << c.name;
    // Ids count the views made, not the camera files: with a.cam skipped, the view of b.cam has id
    // 0.
    for (std::size_t i = 0; i < loaded.ids.size(); ++i) EXPECT_EQ(loaded.ids[i], i) << c.name;
  }
}

TEST(ViewLoading, CamerasOfAnotherBuildAreNotUsed) {
  kestor_test::TempFolder folder;
  for (const char* f : {"frame-0.cam", "frame-1.cam", "frame-2.cam"}) folder.write(f, kCam);
  for (const char* f : {"frame-0.jpg", "frame-1.jpg", "frame-2.jpg"}) folder.write(f, "x");
  // frame-1.cam is on disk with a matching image but is not in this list, so it must yield no
  // view. The ids then close the gap: frame-2 becomes view 1.
  const tex::CameraFileList written{"frame-0.cam", "frame-2.cam"};
  const Loaded loaded = load(folder.str() + "/", &written);
  EXPECT_EQ(loaded.images, (Names{"frame-0.jpg", "frame-2.jpg"}));
  EXPECT_EQ(loaded.ids, (std::vector<std::size_t>{0, 1}));
}

TEST(ViewLoading, ReadsTheCameraOfEachFile) {
  kestor_test::TempFolder folder;
  // Carriage returns end both lines; the rotation turns 90 degrees about z.
  folder.write("frame-0.cam", "1 2 3 0 -1 0 1 0 0 0 0 1\r\n0.75 0\r\n");
  folder.write("frame-0.jpg", "x");
  std::vector<tex::TextureView> views;
  kestor_test::ConsoleCapture out;
  tex::generate_texture_views(folder.str() + "/", &views, 8, 6);
  ASSERT_EQ(views.size(), 1u);
  // R has the rows (0, -1, 0), (1, 0, 0), (0, 0, 1) and t is (1, 2, 3). Rᵀ·t is (2, -1, 3), which
  // negated gives the expected position (-2, 1, -3).
  const tex::TextureView& view = views[0];
  // Position −Rᵀ·t, viewing direction the third row of R.
  EXPECT_EQ(view.get_pos(), math::Vec3f(-2, 1, -3));
  EXPECT_EQ(view.get_viewing_direction(), math::Vec3f(0, 0, 1));
  // The focal length is relative to the image size: 0.75 times 8 pixels gives 6.
  EXPECT_FLOAT_EQ(view.get_projection()(0, 0), 0.75f * 8);
  EXPECT_EQ(view.get_image_file(), util::fs::abspath(folder.file("frame-0.jpg")));
  EXPECT_EQ(view.get_image(), nullptr) << "the image is not opened";
  // The position must equal the length of the clearing sequence, so the message follows it
  // directly. If the text is missing, find returns npos and the check fails too.
  EXPECT_EQ(out.text().find("\tLoading 100%... done. (Took "), progress_clear().size()) << out.text();
}

TEST(ViewLoading, StopsWriteNothingAndLaterRunsSucceed) {
  // Compared character for character with the captured error text, so any change to the printed
  // wording has to be made here as well.
  const std::string usage =
      "No proper input scene descriptor given.\n"
      "A input descriptor can be:\n"
      "BUNDLE_FILE - a bundle file (currently onle .nvm files are supported)\n"
      "SCENE_FOLDER - a folder containing images and .cam files\n"
      "IVM_SCENE::EMBEDDING - a ivm scene and embedding\n";
  struct Case {
    const char* name;
    std::string first_line;
    std::string second_line;
    std::string err;
  };
  // The first line must hold exactly twelve numbers; one fewer or one more is refused, as is a
  // second line without a focal length. The message names the file without its folder.
  const Case cases[] = {
      {"11 numbers", "1 2 3 4 5 6 7 8 9 10 11", "0.8 0", "Invalid CAM file: frame-0.cam\n"},
      {"13 numbers", "1 2 3 4 5 6 7 8 9 10 11 12 13", "0.8 0", "Invalid CAM file: frame-0.cam\n"},
      {"empty second line", "0 0 0 1 0 0 0 1 0 0 0 1", "", "Invalid CAM file: frame-0.cam\n"},
  };
  for (const Case& c : cases) {
    kestor_test::TempFolder folder;
    folder.write("frame-0.cam", c.first_line + "\n" + c.second_line + "\n");
    folder.write("frame-0.jpg", "x");
    const Loaded loaded = load(folder.str() + "/");
    EXPECT_TRUE(loaded.stopped) << c.name;
    EXPECT_EQ(loaded.err, c.err) << c.name;
    // The two entries are the camera file and the image written above; a third would be output
    // left behind by the stopped run.
    EXPECT_EQ(util::fs::Directory(folder.str()).size(), 2u) << c.name << ": nothing written";
  }
  kestor_test::TempFolder empty;
  // An empty folder, the root directory and an empty descriptor all lead to the same stop, with
  // the usage text as the whole error output.
  for (const std::string& descriptor : {empty.str() + "/", std::string("/"), std::string()}) {
    const Loaded loaded = load(descriptor);
    EXPECT_TRUE(loaded.stopped) << "'" << descriptor << "'";
    EXPECT_EQ(loaded.err, usage) << "'" << descriptor << "'";
  }
  // The process carries on: a valid folder loads.
  kestor_test::TempFolder valid;
  valid.write("frame-0.cam", kCam);
  valid.write("frame-0.jpg", "x");
  const Loaded loaded = load(valid.str() + "/");
  EXPECT_FALSE(loaded.stopped);
  EXPECT_EQ(loaded.images, Names{"frame-0.jpg"});
}

// Failing to open a file is reported by a FileException, not by RunStopped. The loader is called
// directly because the helper above returns nothing when another exception passes through it.
TEST(ViewLoading, AnUnopenableCameraFileThrows) {
  kestor_test::TempFolder folder;
  // A dangling link: listed like a file, but it cannot be opened.
  ASSERT_EQ(::symlink(folder.file("nowhere").c_str(), folder.file("frame-0.cam").c_str()), 0);
  folder.write("frame-0.jpg", "x");
  std::vector<tex::TextureView> views;
  kestor_test::ConsoleCapture out;
  // This value survives if nothing is thrown, so the final comparison fails with a readable text.
  std::string file = "no exception";
  try {
    tex::generate_texture_views(folder.str() + "/", &views, 8, 6);
  } catch (const util::FileException& e) {
    file = e.filename;
  }
  EXPECT_EQ(file, "frame-0.cam");
}

}  // namespace

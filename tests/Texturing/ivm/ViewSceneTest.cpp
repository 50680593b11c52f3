// Views stored as directories (listing, meta data, images and blobs, saving
// and reloading, removal, cache release, the old single-file format) and
// scenes of such views (IDs as list positions, duplicates, sparse IDs, the
// bundle on demand).
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "ivm/bundle_io.h"
#include "ivm/image_io.h"
#include "ivm/scene.h"
#include "ivm/view.h"
#include "util/exception.h"
#include "util/fs.h"

namespace {

// Runs views and scenes against files in a temporary folder and compares the loaded data, the
// exceptions and the console text. The image helper fills pixels with values that follow from
// their index, so a reloaded image can be checked without keeping the original. Scene tests build
// their input by saving views below a "views" folder, and the old-format tests assemble the bytes
// of a file by hand. A console capture has to exist before the call whose output is checked.
ivm::Image<unsigned char>::Ptr rgb(int w, int h, int channels = 3) {
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(w, h, channels);
  // Values wrap at 256: index 11 gives 77, index 37 gives 259 − 256 = 3.
  for (int i = 0; i < image->get_value_amount(); ++i) image->at(i) = static_cast<unsigned char>(i * 7);
  return image;
}

TEST(View, ListsImagesAndBlobsOfItsDirectory) {
  kestor_test::TempFolder folder;
  folder.write("meta.ini", "# comment\n[view]\nid = 4\nname = front\n");
  ivm::image::save_jpg_file(rgb(4, 3), folder.file("photo.jpg"), 90);
  ivm::image::save_ivmi_file(rgb(2, 2), folder.file("depth.ivmi"));
  folder.write("notes.txt", "x");
  // Nothing stands before the extension, so this file is reported and skipped instead of becoming
  // an image with an empty name.
  folder.write(".png", "x");
  // A signature of ten bytes, the payload length 3 as eight bytes with the lowest first, then the
  // payload. The explicit lengths keep the zero bytes, at which a plain C string would end.
  folder.write("data.blob", std::string("\x89IVM_BLOB\x0a", 10) + std::string("\x03\0\0\0\0\0\0\0", 8) + "abc");
  ivm::View::Ptr view = ivm::View::create();
  kestor_test::ConsoleCapture err(std::cerr);
  view->load_view(folder.str());
  EXPECT_EQ(view->get_images().size(), 2u);
  EXPECT_EQ(view->get_blobs().size(), 1u);
  EXPECT_NE(err.text().find("View: Unrecognized extension notes.txt, skipping.\n"), std::string::npos) << err.text();
  EXPECT_NE(err.text().find("View: Invalid file name .png, skipping.\n"), std::string::npos) << err.text();
  EXPECT_EQ(view->get_id(), 4);
  EXPECT_EQ(view->get_name(), "front");
  const ivm::View::ImageProxy* photo = view->get_image_proxy("photo");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->width, 4);
  // This has to be checked before anything asks for the pixels of the photo.
  EXPECT_EQ(photo->image, nullptr) << "headers only";
  // The photo holds bytes, so asking for the same name as a float image finds nothing.
  EXPECT_EQ(view->get_image_proxy("photo", ivm::IMAGE_TYPE_FLOAT), nullptr);
  EXPECT_NE(view->get_byte_image("depth"), nullptr);
  const ivm::View::ByteImage::Ptr blob = view->get_blob("data");
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->get_data_pointer()), 3), "abc");
  // Loading the directory and fetching an image and a blob do not count as changes.
  EXPECT_FALSE(view->is_dirty());
}

TEST(View, MetaDataKeys) {
  ivm::View::Ptr view = ivm::View::create();
  EXPECT_EQ(view->get_id(), -1);
  // A key needs a section before a dot, as in "view.name"; a bare name is refused.
  EXPECT_THROW(view->set_value("name", "x"), std::invalid_argument);
  EXPECT_THROW(view->set_value("", "x"), std::invalid_argument);
  // The refused calls must leave the view unmodified.
  EXPECT_FALSE(view->is_dirty());
  view->set_value("view.name", "x");
  EXPECT_TRUE(view->is_dirty());
  // A missing key reads as empty text and does not throw.
  EXPECT_EQ(view->get_value("view.missing"), "");
}

TEST(View, SavesAndLoadsBack) {
  kestor_test::TempFolder folder;
  ivm::View::Ptr view = ivm::View::create();
  view->set_value("view.id", "3");
  view->set_value("view.name", "side");
  ivm::CameraInfo camera;
  // The camera values 0.75, 2.5 and 0.25 are exact in binary, so they can be compared for equality
  // after the trip through the file.
  camera.focal_length = 0.75f;
  camera.translation[1] = 2.5f;
  camera.rotation[1] = 0.25f;
  view->set_camera(camera);
  ivm::Image<float>::Ptr depth = ivm::Image<float>::create(3, 2, 1);
  depth->at(4) = 1.5f;
  view->set_image(depth, "depth");
  view->set_image(rgb(5, 4), "undist");
  ivm::View::ByteImage::Ptr blob = ivm::View::ByteImage::create(4, 1, 1);
  blob->at(2) = 9;
  view->set_blob(blob, "features");
  const std::string dir = folder.file("side.ivm");
  view->save_view_as(dir);
  // File names come from the names given to set_image and set_blob, and the extension tells the
  // two kinds apart.
  EXPECT_TRUE(util::fs::file_exists(folder.file("side.ivm/depth.ivmi").c_str()));
  EXPECT_TRUE(util::fs::file_exists(folder.file("side.ivm/undist.ivmi").c_str()));
  EXPECT_TRUE(util::fs::file_exists(folder.file("side.ivm/features.blob").c_str()));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(folder.read("side.ivm/meta.ini").rfind("# IVM view meta data is stored in INI-file syntax.\n"
                                                   "# This file is generated, formatting will get lost.\n",
                                                   0),
            0u);

  // A second view object makes sure that the values come from disk and not from memory.
  ivm::View::Ptr back = ivm::View::create();
  back->load_view(dir);
  EXPECT_EQ(back->get_id(), 3);
  EXPECT_EQ(back->get_name(), "side");
  EXPECT_EQ(back->get_camera().focal_length, 0.75f);
  EXPECT_EQ(back->get_camera().translation[1], 2.5f);
  EXPECT_EQ(back->get_camera().rotation[1], 0.25f);
  const ivm::ImageBase::Ptr depth_back = back->get_image("depth", ivm::IMAGE_TYPE_FLOAT);
  ASSERT_NE(depth_back, nullptr);
  // The cast is valid because the image was requested as float and found.
  EXPECT_EQ(std::static_pointer_cast<ivm::Image<float>>(depth_back)->at(4), 1.5f);
  const ivm::View::ByteImage::Ptr undist = back->get_byte_image("undist");
  ASSERT_NE(undist, nullptr);
  // Both sides are 11 · 7 = 77; the saved image keeps its exact values.
  EXPECT_EQ(undist->at(11), rgb(5, 4)->at(11));
  EXPECT_EQ(back->get_blob("features")->at(2), 9);

  // Removing an image deletes its file at the next save; a second save writes nothing.
  EXPECT_TRUE(back->remove_image("depth"));
  EXPECT_FALSE(back->remove_image("depth"));
  // The return value counts files written, so a save that only deletes returns 0.
  EXPECT_EQ(back->save_view(), 0) << "only a deletion";
  EXPECT_FALSE(util::fs::exists(folder.file("side.ivm/depth.ivmi").c_str()));
  EXPECT_EQ(back->save_view(), 0);
  // Replacing an image writes the new one and removes the old file.
  back->set_image(rgb(2, 2), "undist");
  EXPECT_EQ(back->save_view(), 1);
  ivm::View::Ptr again = ivm::View::create();
  again->load_view(dir);
  // Only "undist" is left, which shows that the deleted depth image stayed away and that the
  // replacement did not add a second entry.
  EXPECT_EQ(again->get_images().size(), 1u);
  EXPECT_EQ(again->get_image_proxy("undist")->width, 2);
}

TEST(View, CacheCleanupKeepsDataHeldElsewhere) {
  kestor_test::TempFolder folder;
  folder.write("meta.ini", "");
  ivm::image::save_ivmi_file(rgb(2, 2), folder.file("a.ivmi"));
  ivm::image::save_ivmi_file(rgb(2, 2), folder.file("b.ivmi"));
  ivm::View::Ptr view = ivm::View::create();
  view->load_view(folder.str());
  // This pointer is a second owner of image "a" and has to stay alive across the cleanup.
  const ivm::ImageBase::Ptr held = view->get_image("a");
  // The result is dropped, so the view alone owns the loaded pixels of "b".
  view->get_image("b");
  // One image is released: "b". Image "a" is in use elsewhere and stays in the cache.
  EXPECT_EQ(view->cache_cleanup(), 1);
  EXPECT_NE(view->get_image_proxy("a")->image, nullptr);
  EXPECT_EQ(view->get_image_proxy("b")->image, nullptr);
  EXPECT_GT(view->get_byte_size(), 0u);
}

TEST(View, Errors) {
  kestor_test::TempFolder folder;
  folder.write("meta.ini", "");
  // Listing the directory accepts this file by its extension; the content is checked when the blob
  // is requested.
  folder.write("bad.blob", "not a blob at all");
  ivm::View::Ptr view = ivm::View::create();
  view->load_view(folder.str());
  std::string error;
  try {
    view->get_blob("bad");
  } catch (const util::Exception& e) {
    // The exception converts to a string, so its message can be assigned directly.
    error = e;
  }
  EXPECT_EQ(error, "Invalid BLOB file signature");
  EXPECT_THROW(view->set_image(nullptr, "x"), std::invalid_argument);
  EXPECT_THROW(view->set_image_ref("", "x"), std::invalid_argument);

  // A regular file at the view's path: the old single-file format.
  kestor_test::ConsoleCapture err(std::cerr);
  EXPECT_THROW(view->load_view(folder.file("bad.blob")), std::invalid_argument);
  EXPECT_EQ(err.text().rfind("\nNOTE: The dataset contains views in a deprecated file format.\n", 0), 0u);
  // After the refused load the view may be cleared or still name its earlier directory; both are
  // accepted, but not the path of the file.
  EXPECT_TRUE(view->get_directory().empty() || view->get_directory() == util::fs::abspath(folder.str()));
  ivm::View::Ptr missing = ivm::View::create();
  EXPECT_THROW(missing->load_view(folder.file("nothing")), util::FileException);
  EXPECT_TRUE(missing->get_directory().empty()) << "a failed load leaves the view cleared";
  // Without a directory there is no place to save to, so this throws.
  EXPECT_THROW(missing->save_view(), std::runtime_error);
}

// A scene folder with one view per (directory name, id).
void add_view(const kestor_test::TempFolder& folder, const std::string& name, int id, int channels = 3) {
  // The name serves as directory name and as view name, so a test can tell which directory a
  // loaded view came from.
  ivm::View::Ptr view = ivm::View::create();
  view->set_value("view.id", std::to_string(id));
  view->set_value("view.name", name);
  view->set_image(rgb(8, 6, channels), "undist");
  kestor_test::ConsoleCapture quiet;
  view->save_view_as(folder.file("views/" + name));
}

// The index in the scene's list is the view ID. IDs 0 and 2 give three slots, with a null pointer
// at the unused index 1.
TEST(Scene, ViewsSitAtTheirIds) {
  kestor_test::TempFolder folder;
  util::fs::mkdir(folder.file("views").c_str());
  add_view(folder, "a.ivm", 0);
  add_view(folder, "b.ivm", 2);
  // This repeats ID 2. The view loaded first keeps the slot, and the later one is skipped with a
  // warning.
  add_view(folder, "c.ivm", 2);
  add_view(folder, "d.txt", 1);  // not a view directory
  kestor_test::ConsoleCapture out;
  const ivm::Scene::Ptr scene = ivm::Scene::create(folder.str() + "/");
  ASSERT_EQ(scene->get_views().size(), 3u);
  EXPECT_NE(scene->get_views()[0], nullptr);
  EXPECT_EQ(scene->get_views()[1], nullptr);
  EXPECT_EQ(scene->get_views()[2]->get_name(), "b.ivm");
  const std::string text = out.text();
  // The 4 counts the entries of the folder before sorting out, "d.txt" included.
  EXPECT_EQ(text.rfind("Initializing scene with 4 views...\n", 0), 0u) << text;
  EXPECT_NE(text.find("Warning loading IVM file " + util::fs::abspath(folder.file("views/c.ivm")) +
                      "\n  View with ID 2 already present, skipping file.\n"),
            std::string::npos)
      << text;
  // The 3 is the length of the list with its empty slot; only two views were loaded.
  EXPECT_NE(text.find("Initialized 3 views (max ID is 2), took "), std::string::npos) << text;
}

TEST(Scene, EmptyAndSparseScenes) {
  kestor_test::TempFolder folder;
  util::fs::mkdir(folder.file("views").c_str());
  {
    // The inner block ends this capture before the next part of the test starts its own.
    kestor_test::ConsoleCapture out;
    EXPECT_TRUE(ivm::Scene::create(folder.str() + "/")->get_views().empty());
    // With no views the maximum ID is reported as 0, although no view has that ID.
    EXPECT_NE(out.text().find("Initialized 0 views (max ID is 0), took "), std::string::npos);
  }
  // A single view with ID 6000 would need a list of 6001 slots, almost all empty, so the scene is
  // refused.
  add_view(folder, "a.ivm", 6000);
  std::string error;
  try {
    kestor_test::ConsoleCapture out;
    ivm::Scene::create(folder.str() + "/");
  } catch (const util::Exception& e) {
    error = e;
  }
  EXPECT_EQ(error, "Spurious view IDs");
  EXPECT_THROW(ivm::Scene::create(""), util::Exception);
}

TEST(Scene, BundleOnDemand) {
  kestor_test::TempFolder folder;
  util::fs::mkdir(folder.file("views").c_str());
  ivm::Bundle::Ptr bundle = ivm::Bundle::create();
  bundle->get_cameras().resize(2);
  {
    // This capture only keeps the saving quiet and ends before the one that is examined below.
    kestor_test::ConsoleCapture out;
    ivm::save_ivm_bundle(bundle, folder.file("synth_0.out"));
  }
  kestor_test::ConsoleCapture out;
  const ivm::Scene::Ptr scene = ivm::Scene::create(folder.str() + "/");
  ivm::Bundle::Ptr first = scene->get_bundle();
  EXPECT_EQ(first->get_num_cameras(), 2u);
  // Once the file is overwritten, another read could not return the same bundle, so the next check
  // proves that the first result was kept.
  folder.write("synth_0.out", "garbage");
  EXPECT_EQ(scene->get_bundle(), first) << "read once";
  scene->cache_cleanup();
  EXPECT_EQ(scene->get_bundle(), first) << "kept while the caller holds it";
  // The "views" folder is empty, hence 0 of 0.
  EXPECT_NE(out.text().find("Cleanup: Released 0 embeddings in 0 of 0 views.\n"), std::string::npos);
  EXPECT_FALSE(scene->is_dirty());
}

// Puts the five signature bytes in front of the headers and the closing header line before the
// payloads. The caller must give the payloads in the order of the headers that announce them.
std::string old_format(const std::string& headers, const std::string& payloads) {
  return std::string("\x89IVM\x0a", 5) + headers + "end_headers\n" + payloads;
}

TEST(View, ReadsTheOldSingleFileFormat) {
  kestor_test::TempFolder folder;
  // The image needs 2 · 1 · 3 = 6 bytes and comes first, then the 4 bytes of "feat". The
  // camera-ext line starts with the translation 1 2 3; the camera-int line starts with the focal
  // length and ends with pixel aspect 1.1 and principal point 0.4 0.6.
  folder.write("old.ivm",
               old_format("id 7\nname my  view \r\ncamera-ext 1 2 3 1 0 0 0 1 0 0 0 1\n"
                          "camera-int 0.8 0 0 1.1 0.4 0.6\nimage undist 2 1 3 uint8\nwhatever 1\ndata feat 4\n",
                          "embedding 6 x\nabcdef\nembedding 4 x\nwxyz\n"));
  ivm::View::Ptr view = ivm::View::create();
  kestor_test::ConsoleCapture err(std::cerr);
  view->load_view_from_ivm_file(folder.file("old.ivm"));
  // An unknown header is reported and skipped, and the headers after it are still read.
  EXPECT_EQ(err.text(), "Unrecognized header: whatever 1\n");
  EXPECT_EQ(view->get_id(), 7);
  // The double blank becomes one, and the blank and carriage return at the end are dropped.
  EXPECT_EQ(view->get_name(), "my view");
  EXPECT_EQ(view->get_camera().focal_length, 0.8f);
  EXPECT_EQ(view->get_camera().pixel_aspect, 1.1f);
  EXPECT_EQ(view->get_camera().principal_point[1], 0.6f);
  EXPECT_EQ(view->get_camera().translation[2], 3.0f);
  EXPECT_TRUE(view->get_directory().empty());
  ASSERT_EQ(view->get_images().size(), 1u);
  // The pixels are in memory right after loading, unlike those of a view loaded from a directory.
  const ivm::ImageBase::Ptr image = view->get_images()[0].image;
  EXPECT_EQ(std::string(image->get_byte_pointer(), 6), "abcdef");
  ASSERT_EQ(view->get_blobs().size(), 1u);
  EXPECT_EQ(view->get_blobs()[0].blob->at(3), 'z');
  // The view has no directory yet, so its contents count as unsaved.
  EXPECT_TRUE(view->is_dirty());
}

TEST(View, OldFormatErrors) {
  kestor_test::TempFolder folder;
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The payload cases vary one line: "x 2" lacks a third field, "x 3 y" disagrees with the
  // announced 2 bytes, and "x 2 y" is followed by just one. The huge image would need 100000 ·
  // 100000 · 3 = 3·10¹⁰ bytes, more than a 32-bit size can hold, and is refused by its header
  // before a payload is looked for.
  const Case cases[] = {
      {"signature", "\x89IVX\x0a", "Invalid file signature"},
      {"headers cut off", std::string("\x89IVM\x0a", 5) + "id 1\n", "Premature EOF while reading headers"},
      {"empty header line", std::string("\x89IVM\x0a", 5) + "  \nend_headers\n", "Invalid header line: "},
      {"payload missing", old_format("data d 2\n", ""), "Premature EOF while reading payload"},
      {"payload line", old_format("data d 2\n", "x 2\nab\n"), "Invalid embedding: x 2"},
      {"payload size", old_format("data d 2\n", "x 3 y\nabc\n"), "Unexpected embedding size"},
      {"payload cut off", old_format("data d 2\n", "x 2 y\na"), "Premature EOF while reading payload"},
      {"huge image", old_format("image i 100000 100000 3 uint8\n", ""), "Invalid image header: image i 100000 100000 3 uint8"},
  };
  for (const Case& c : cases) {
    folder.write("old.ivm", c.bytes);
    // This text stays if nothing is thrown, so the comparison below then fails too.
    std::string error = "no exception";
    try {
      // A new view for each case keeps one failed load from affecting the next.
      ivm::View::create()->load_view_from_ivm_file(folder.file("old.ivm"));
    } catch (const util::Exception& e) {
      error = e;
    }
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace

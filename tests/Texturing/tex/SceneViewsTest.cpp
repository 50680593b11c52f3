// Texture views taken from a stored scene: the views' colour images by
// name, IDs from the views, and the stop for a grey image.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "Texturing/src/RunStopped.h"
#include "Texturing/src/views/TextureViewGeneration.h"
#include "ivm/view.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "util/fs.h"

namespace {

void add_view(const kestor_test::TempFolder& folder, const std::string& name, int id, int channels = 3) {
  ivm::View::Ptr view = ivm::View::create();
  view->set_value("view.id", std::to_string(id));
  view->set_value("view.name", name);
  view->set_image(ivm::Image<unsigned char>::create(8, 6, channels), "undist");
  kestor_test::ConsoleCapture quiet;
  view->save_view_as(folder.file("views/" + name));
}

TEST(Scene, TextureViewsFromAStoredScene) {
  kestor_test::TempFolder folder;
  util::fs::mkdir(folder.file("views").c_str());
  add_view(folder, "a.ivm", 0);
  add_view(folder, "b.ivm", 1);
  // The descriptor "SCENE//IMAGE" splits at '/' into exactly three parts,
  // so the scene is named relative to the current folder.
  const std::string cwd = util::fs::get_cwd_string();
  ASSERT_TRUE(util::fs::set_cwd(folder.str().c_str()));
  std::vector<tex::TextureView> views;
  {
    kestor_test::ConsoleCapture out;
    tex::generate_texture_views(".//undist", &views, 8, 6);
  }
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1].get_id(), 1u);
  const std::string file = views[1].get_image_file();
  EXPECT_TRUE(util::fs::is_absolute(file)) << file;
  EXPECT_TRUE(util::fs::file_exists(file.c_str())) << file;
  EXPECT_EQ(file.substr(file.size() - 23), "views/b.ivm/undist.ivmi");
  add_view(folder, "c.ivm", 2, 1);
  std::vector<tex::TextureView> more;
  kestor_test::ConsoleCapture err(std::cerr);
  kestor_test::ConsoleCapture out;
  EXPECT_THROW(tex::generate_texture_views(".//undist", &more, 8, 6), tex::RunStopped);
  EXPECT_EQ(err.text(), "Image undist of view c.ivm is not a color image!\n");
  util::fs::set_cwd(cwd.c_str());
}

}  // namespace

// The textured model's files: exact MTL blocks, OBJ lines with 1-based
// indices and flipped v, material names and texture file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Texturing/src/output/ObjModel.h"
#include "ivm/image_io.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "util/exception.h"
#include "util/fs.h"

namespace {

// Two triangles sharing an edge plus one vertex no face uses.
ivm::TriangleMesh::Ptr two_faces() {
  ivm::TriangleMesh::Ptr mesh = ivm::TriangleMesh::create();
  mesh->get_vertices() = {math::Vec3f(0, 0, 0), math::Vec3f(1, 0, 0), math::Vec3f(0, 1, 0), math::Vec3f(1, 1, 0),
                          math::Vec3f(5, 5, 5)};
  // Faces 0 and 1 share the edge between vertices 1 and 2; vertex 4 stays unused.
  mesh->get_faces() = {0, 1, 2, 1, 3, 2};
  mesh->ensure_normals(true, true);
  return mesh;
}

// A finalized 256 atlas holding the given faces, one 4 × 4 patch each.
TextureAtlas::Ptr atlas_with(const std::vector<std::size_t>& faces) {
  TextureAtlas::Ptr atlas = TextureAtlas::create(256);
  for (std::size_t face : faces) {
    ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(4, 4, 3);
    // The three texture coordinates are pixels inside the patch, one for each corner of its single
    // face.
    atlas->insert(TexturePatch::create(1, {face}, {math::Vec2f(1, 1), math::Vec2f(2, 1), math::Vec2f(1, 2)}, image),
                  0.0f, 1.0f);
  }
  // build_model throws on an atlas that has not been finalized, so this has to follow the last
  // insert.
  atlas->finalize();
  return atlas;
}

}  // namespace

// Materials are numbered by the position of their atlas in the list, and each one owns the faces
// of its atlas: face 0 goes to material0000, face 1 to material0001.
TEST(ObjModelTest, TwoAtlasesGiveTwoMaterialsAndExactFiles) {
  kestor_test::TempFolder folder;
  ObjModel model;
  tex::build_model(two_faces(), {atlas_with({0}), atlas_with({1})}, &model);
  const std::string prefix = folder.file("model");
  ObjModel::save(model, prefix);

  const std::string block =
      "Ka 1.000000 1.000000 1.000000\nKd 1.000000 1.000000 1.000000\nKs 0.000000 0.000000 0.000000\n"
      "Tr 1.000000\nillum 1\nNs 1.000000\n";
  EXPECT_EQ(folder.read("model.mtl"), "newmtl material0000\n" + block + "map_Kd model_material0000_map_Kd.jpg\n" +
                                          "newmtl material0001\n" + block +
                                          "map_Kd model_material0001_map_Kd.jpg\n");
  for (const char* texture : {"model_material0000_map_Kd.jpg", "model_material0001_map_Kd.jpg"}) {
    EXPECT_EQ(ivm::image::load_jpg_file(folder.file(texture))->width(), 256) << texture;
  }
  const std::string obj = folder.read("model.obj");
  // The library is named without its folder, although save was given a full path prefix.
  EXPECT_EQ(obj.substr(0, obj.find('\n')), "mtllib model.mtl");
  // Vertex 4 is written even though no face refers to it.
  EXPECT_NE(obj.find("\nv 5.000000 5.000000 5.000000\n"), std::string::npos);
  // Patch corner (1, 1) ends up at pixel 3 on a scale of 0 to 255, a shift of 2: u = 3 / 255 =
  // 0.011765 and v = 1 - 3 / 255 = 0.988235.
  EXPECT_NE(obj.find("\nvt 0.011765 0.988235\n"), std::string::npos) << obj;
  // Each corner reads vertex/texture/normal. Face 1 has vertices 1, 3, 2, so 2, 4, 3 when counted
  // from 1. Texture indices run on across materials, 4 to 6 here, while the normal index equals
  // the vertex index.
  EXPECT_NE(obj.find("\nusemtl material0000\nf 1/1/1 2/2/2 3/3/3\nusemtl material0001\nf 2/4/2 4/5/4 3/6/3\n"),
            std::string::npos)
      << obj;
}

TEST(ObjModelTest, MaterialNumbersHaveAtLeastFourDigits) {
  ObjModel model;
  // All eleven entries point to the same empty atlas, yet each still gets its own material.
  std::vector<TextureAtlas::Ptr> atlases(11, atlas_with({}));
  tex::build_model(two_faces(), atlases, &model);
  EXPECT_EQ(model.get_material_lib()[10].name, "material0010");
  // One normal per mesh vertex, however many atlases there are.
  EXPECT_EQ(model.get_normals().size(), 5u);
}

TEST(ObjModelTest, UnfinishedAtlasAndUnwritableFolderThrow) {
  ObjModel model;
  EXPECT_THROW(tex::build_model(two_faces(), {TextureAtlas::create(256)}, &model), util::Exception);
  ObjModel empty;
  EXPECT_THROW(ObjModel::save(empty, "/nonexistent-folder/model"), util::FileException);
}

TEST(ObjModelTest, NoAtlasWritesVerticesAndAnEmptyMaterialFile) {
  kestor_test::TempFolder folder;
  ObjModel model;
  tex::build_model(two_faces(), {}, &model);
  ObjModel::save(model, folder.file("m"));
  // The file has to exist but holds no material.
  EXPECT_EQ(folder.read("m.mtl"), "");
  const std::string obj = folder.read("m.obj");
  EXPECT_EQ(obj.find("usemtl"), std::string::npos);
  // Faces reach the model through the atlases, so without one the OBJ has vertices and normals but
  // no faces.
  EXPECT_EQ(obj.find("\nf "), std::string::npos);
  EXPECT_NE(obj.find("\nvn "), std::string::npos);
}

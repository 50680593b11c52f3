// Texture patches: crops with their one-pixel border, merging of contained
// crops, validity masks, the unseen-face placeholder and hole filling.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Texturing/src/graph/AdjacencyGraph.h"
#include "Texturing/src/patches/TexturePatch.h"
#include "Texturing/src/patches/TexturePatchGeneration.h"
#include "ivm/image_io.h"
#include "ivm/mesh_info.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"

namespace {

// A camera looking down −Z from (0, 0, 10) with focal length 1 (image
// units) on a 64 × 64 image stored as a file in the folder.
tex::TextureView top_view(const kestor_test::TempFolder& folder, ivm::Image<unsigned char>::Ptr image) {
  ivm::CameraInfo camera;
  camera.focal_length = 1.0f;
  const float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) camera.rotation[k] = rotation[k];
  camera.translation[2] = 10.0f;
  const std::string file = folder.file("view.ppm");
  ivm::image::save_ppm_file(image, file);
  return tex::TextureView(0, camera, file, 64, 64);
}

// The world point that projects to pixel (px, py) of top_view.
math::Vec3f at_pixel(float px, float py) {
  return math::Vec3f(((px + 0.5f) / 64.0f - 0.5f) * 10.0f, ((py + 0.5f) / 64.0f - 0.5f) * 10.0f, 0.0f);
}

ivm::Image<unsigned char>::Ptr grey_image(int w, int h, unsigned char value) {
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(w, h, 3);
  image->fill(value);
  return image;
}

// A flat (n + 1)² vertex grid in the z = 0 plane, pixel (x0 + i·step,
// y0 + j·step) for vertex (i, j), two triangles per quad.
ivm::TriangleMesh::Ptr grid(int n, float x0, float y0, float step) {
  ivm::TriangleMesh::Ptr mesh = ivm::TriangleMesh::create();
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) mesh->get_vertices().push_back(at_pixel(x0 + i * step, y0 + j * step));
  }
  auto id = [n](int i, int j) { return static_cast<unsigned int>(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      mesh->get_faces().insert(mesh->get_faces().end(),
                               {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  }
  mesh->ensure_normals(true, true);
  return mesh;
}

}  // namespace

TEST(TexturePatchTest, CandidateKeepsOnePixelBorderAroundItsFaces) {
  kestor_test::TempFolder folder;
  ivm::Image<unsigned char>::Ptr image = grey_image(64, 64, 255);
  tex::TextureView view = top_view(folder, image);
  ASSERT_TRUE(view.load_image());
  ivm::TriangleMesh::Ptr mesh = ivm::TriangleMesh::create();
  mesh->get_vertices() = {at_pixel(10.2f, 20.2f), at_pixel(10.8f, 20.3f), at_pixel(10.5f, 20.8f)};
  mesh->get_faces() = {0, 1, 2};
  const tex::TexturePatchCandidate candidate = tex::generate_candidate(1, view, {0}, mesh);
  EXPECT_EQ(candidate.bounding_box.min_x, 9);
  EXPECT_EQ(candidate.bounding_box.min_y, 19);
  EXPECT_EQ(candidate.texture_patch->get_width(), 3);
  EXPECT_EQ(candidate.texture_patch->get_height(), 3);
  EXPECT_NEAR(candidate.texture_patch->get_texcoords()[0][0], 1.2f, 1e-3f);
  EXPECT_NEAR(candidate.texture_patch->get_texcoords()[0][1], 1.2f, 1e-3f);
}

TEST(TexturePatchTest, CropOverTheImageEdgeIsMagentaUntilTheValidityStep) {
  kestor_test::TempFolder folder;
  tex::TextureView view = top_view(folder, grey_image(64, 64, 255));
  ASSERT_TRUE(view.load_image());
  ivm::TriangleMesh::Ptr mesh = ivm::TriangleMesh::create();
  mesh->get_vertices() = {at_pixel(0.2f, 5.0f), at_pixel(6.0f, 5.0f), at_pixel(0.2f, 11.0f)};
  mesh->get_faces() = {0, 1, 2};
  TexturePatch::Ptr patch = tex::generate_candidate(1, view, {0}, mesh).texture_patch;
  // Column 0 of the crop is column −1 of the view.
  EXPECT_FLOAT_EQ(patch->get_image()->at(0, 3, 0), 1.0f);
  EXPECT_FLOAT_EQ(patch->get_image()->at(0, 3, 1), 0.0f);
  EXPECT_FLOAT_EQ(patch->get_image()->at(0, 3, 2), 1.0f);
  patch->adjust_colors(std::vector<math::Vec3f>(3, math::Vec3f(0, 0, 0)));
  // Far from the face (bottom right of the crop): invalid and black.
  const int w = patch->get_width(), h = patch->get_height();
  EXPECT_EQ(patch->get_validity_mask()->at(w - 1, h - 1, 0), 0);
  EXPECT_FLOAT_EQ(patch->get_image()->at(w - 1, h - 1, 0), 0.0f);
  // Inside the face: valid, white, solved in blending.
  EXPECT_EQ(patch->get_validity_mask()->at(3, 3, 0), 255);
  EXPECT_EQ(patch->get_blending_mask()->at(3, 3, 0), TexturePatch::kBlendSolved);
  EXPECT_FLOAT_EQ(patch->get_image()->at(3, 3, 1), 1.0f);
}

TEST(TexturePatchTest, AdjustColorsInterpolatesOffsetsAndMarksARing) {
  ivm::Image<unsigned char>::Ptr image = grey_image(12, 12, 0);
  TexturePatch patch(1, {0}, {math::Vec2f(2, 2), math::Vec2f(9, 2), math::Vec2f(2, 9)}, image);
  const math::Vec3f a(0.3f, 0.0f, 0.0f), b(0.0f, 0.6f, 0.0f), c(0.0f, 0.0f, 0.9f);
  patch.adjust_colors({a, b, c});
  // Inside the face the offsets follow the plane through the corners.
  for (int y = 2; y <= 9; ++y) {
    for (int x = 2; x + y <= 11; ++x) {
      const float wb = (x - 2) / 7.0f, wc = (y - 2) / 7.0f, wa = 1.0f - wb - wc;
      EXPECT_NEAR(patch.get_image()->at(x, y, 0), 0.3f * wa, 1e-5f) << x << "," << y;
      EXPECT_NEAR(patch.get_image()->at(x, y, 1), 0.6f * wb, 1e-5f) << x << "," << y;
      EXPECT_EQ(patch.get_validity_mask()->at(x, y, 0), 255);
    }
  }
  // One pixel outside the long edge is on the ring, two are not.
  EXPECT_EQ(patch.get_validity_mask()->at(7, 5, 0), 255);
  EXPECT_EQ(patch.get_blending_mask()->at(7, 5, 0), TexturePatch::kBlendRing);
  EXPECT_EQ(patch.get_validity_mask()->at(8, 6, 0), 0);
  EXPECT_EQ(patch.get_validity_mask()->at(0, 0, 0), 0);
}

TEST(TexturePatchTest, DegenerateFacesLeaveThePatchInvalid) {
  TexturePatch patch(1, {0}, {math::Vec2f(2, 2), math::Vec2f(2, 2), math::Vec2f(2, 2)}, grey_image(5, 5, 200));
  patch.adjust_colors(std::vector<math::Vec3f>(3, math::Vec3f(0, 0, 0)));
  for (int i = 0; i < 25; ++i) EXPECT_EQ(patch.get_validity_mask()->at(i), 0);
  for (int i = 0; i < 75; ++i) EXPECT_EQ(patch.get_image()->at(i), 0.0f);
}

TEST(TexturePatchTest, MergingKeepsOneRecordPerPatchWithAllFaces) {
  tex::VertexProjectionInfos infos(1);
  infos[0] = {{3, math::Vec2f(1, 1), {7}}, {1, math::Vec2f(2, 2), {4}}, {3, math::Vec2f(9, 9), {8}}};
  tex::merge_vertex_projection_infos(&infos);
  ASSERT_EQ(infos[0].size(), 2u);
  EXPECT_EQ(infos[0][0].texture_patch_id, 1u);
  EXPECT_EQ(infos[0][1].texture_patch_id, 3u);
  EXPECT_EQ(infos[0][1].projection, math::Vec2f(1, 1));
  EXPECT_EQ(infos[0][1].faces, (std::vector<std::size_t>{7, 8}));
}

// Patch generation on a flat grid seen from above: which faces become
// crops, hole patches or the placeholder.
class PatchGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 6 × 6 quads of 4 pixels each starting at pixel (10, 10).
    mesh = grid(6, 10.0f, 10.0f, 4.0f);
    info.initialize(mesh);
    views.push_back(top_view(folder, grey_image(64, 64, 128)));
  }

  UniGraph labelled(std::uint64_t label) const {
    UniGraph graph(mesh->get_faces().size() / 3);
    kestor_test::ConsoleCapture console;
    tex::build_adjacency_graph(mesh, info, &graph);
    for (std::size_t f = 0; f < graph.num_nodes(); ++f) graph.set_label(f, label);
    return graph;
  }

  std::size_t run(const UniGraph& graph, const tex::Settings& settings) {
    kestor_test::ConsoleCapture console;
    tex::generate_texture_patches(graph, mesh, info, &views, settings, &vertex_infos, &patches);
    output = console.text();
    return patches.size();
  }

  kestor_test::TempFolder folder;
  ivm::TriangleMesh::Ptr mesh;
  ivm::MeshInfo info;
  std::vector<tex::TextureView> views;
  tex::VertexProjectionInfos vertex_infos;
  tex::TexturePatches patches;
  std::string output;
};

TEST_F(PatchGenerationTest, ContainedCropsMergeIntoOnePatch) {
  UniGraph graph = labelled(0);
  // Two separate single faces of view 1: one in the middle, one spanning
  // the grid's corner quad; and all of the last row, whose crop holds neither.
  graph.set_label(0, 1);
  graph.set_label(2 * (2 * 6 + 2), 1);
  for (std::size_t f = 60; f < 72; ++f) graph.set_label(f, 1);
  tex::Settings settings;
  settings.hole_filling = false;
  run(graph, settings);
  // The last row's crop does not contain the others: three crops, no merge.
  EXPECT_EQ(patches.size(), 3u);
  EXPECT_NE(output.find("\t3 texture patches."), std::string::npos) << output;
  for (const TexturePatch::Ptr& patch : patches) {
    for (const math::Vec2f& t : patch->get_texcoords()) {
      EXPECT_GE(t[0], 1.0f);
      EXPECT_LE(t[0], patch->get_width() - 1.0f);
    }
  }
  // Every view face of the whole grid gives one crop holding everything.
  tex::TexturePatches().swap(patches);
  vertex_infos.clear();
  UniGraph all = labelled(1);
  all.set_label(14, 0);
  // Face 14 is unseen: the grid minus one face is one connected group.
  run(all, settings);
  EXPECT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0]->get_faces().size(), 71u);

  // The outer ring of quads and, apart from it, the middle quad: the middle
  // crop lies inside the ring's and is merged into it, shifted.
  tex::TexturePatches().swap(patches);
  vertex_infos.clear();
  UniGraph ring = labelled(0);
  for (int j = 0; j < 6; ++j) {
    for (int i = 0; i < 6; ++i) {
      const bool on_ring = i == 0 || j == 0 || i == 5 || j == 5, middle = i == 2 && j == 2;
      if (!on_ring && !middle) continue;
      ring.set_label(2 * (j * 6 + i), 1);
      ring.set_label(2 * (j * 6 + i) + 1, 1);
    }
  }
  run(ring, settings);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0]->get_faces().size(), 42u);
  // The middle quad's first corner, grid vertex (2, 2) at pixel (18, 18),
  // sits at 18 − 9 in the ring's crop.
  const std::size_t corner = 2 * 7 + 2;
  ASSERT_EQ(vertex_infos[corner].size(), 1u);
  EXPECT_NEAR(vertex_infos[corner][0].projection[0], 9.0f, 1e-3f);
}

TEST_F(PatchGenerationTest, UnseenFacesAreFilledKeptOrDropped) {
  UniGraph graph = labelled(1);
  // An inner hole of two faces (one quad).
  graph.set_label(2 * (2 * 6 + 2), 0);
  graph.set_label(2 * (2 * 6 + 2) + 1, 0);
  struct Case {
    const char* name;
    bool fill, keep;
    std::size_t patches;
    int hole_label_patch_size;  // side of the patch holding the hole, 0 for none
  } cases[] = {{"filled", true, false, 2, -1}, {"kept", false, true, 2, 3}, {"dropped", false, false, 1, 0}};
  for (const Case& c : cases) {
    tex::TexturePatches().swap(patches);
    vertex_infos.clear();
    tex::Settings settings;
    settings.hole_filling = c.fill;
    settings.keep_unseen_faces = c.keep;
    run(graph, settings);
    ASSERT_EQ(patches.size(), c.patches) << c.name;
    if (c.hole_label_patch_size == 0) continue;
    const TexturePatch& hole = *patches.back();
    EXPECT_EQ(hole.get_label(), 0) << c.name;
    EXPECT_EQ(hole.get_faces().size(), 2u) << c.name;
    if (c.hole_label_patch_size > 0) {
      EXPECT_EQ(hole.get_width(), c.hole_label_patch_size) << c.name;
      EXPECT_EQ(hole.get_texcoords()[0], math::Vec2f(2, 1)) << c.name;
      EXPECT_NE(output.find("\t1 texture patches."), std::string::npos) << c.name;
    } else {
      // Four border vertices at 4 pixels apart in the crop: radius 16/2π.
      EXPECT_EQ(hole.get_width(), static_cast<int>(2 * std::floor(1.1f * 16.0f / 6.2831853f) + 4)) << c.name;
      EXPECT_NE(output.find("\t2 texture patches."), std::string::npos) << c.name;
      for (const math::Vec2f& t : hole.get_texcoords()) {
        EXPECT_GE(t[0], 1.0f) << c.name;
        EXPECT_LE(t[0], hole.get_width() - 1.0f) << c.name;
      }
    }
  }
}

TEST_F(PatchGenerationTest, HoleFillingRefusesHolesItCannotParameterise) {
  // The whole grid has an open border: its vertices are not simple.
  UniGraph graph = labelled(0);
  std::vector<std::size_t> all(graph.num_nodes());
  for (std::size_t f = 0; f < all.size(); ++f) all[f] = f;
  vertex_infos.resize(mesh->get_vertices().size());
  EXPECT_FALSE(tex::fill_hole(all, graph, mesh, info, &vertex_infos, &patches));
  EXPECT_TRUE(patches.empty());
}

TEST_F(PatchGenerationTest, InnerHoleWithInnerVertexIsSolvedInsideTheDisk) {
  UniGraph graph = labelled(1);
  // The 2 × 2 quads around grid vertex (3, 3): eight faces, one inner vertex.
  std::vector<std::size_t> hole;
  for (int j = 2; j <= 3; ++j) {
    for (int i = 2; i <= 3; ++i) {
      hole.push_back(2 * (j * 6 + i));
      hole.push_back(2 * (j * 6 + i) + 1);
    }
  }
  for (std::size_t f : hole) graph.set_label(f, 0);
  vertex_infos.resize(mesh->get_vertices().size());
  ASSERT_TRUE(tex::fill_hole(hole, graph, mesh, info, &vertex_infos, &patches));
  const TexturePatch& patch = *patches.back();
  const float centre = patch.get_width() / 2;
  // The inner vertex is the mean of a symmetric ring: the disk's centre.
  const std::size_t inner = 3 * 7 + 3;
  ASSERT_EQ(vertex_infos[inner].size(), 1u);
  EXPECT_NEAR(vertex_infos[inner][0].projection[0], centre, 1e-3f);
  EXPECT_NEAR(vertex_infos[inner][0].projection[1], centre, 1e-3f);
  EXPECT_EQ(vertex_infos[inner][0].faces.size(), 6u);
}

// Seam levelling: seam edges and their projections, the global colour
// offsets that level a step across a seam, local painting and Poisson
// blending.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Texturing/src/graph/AdjacencyGraph.h"
#include "Texturing/src/patches/PoissonBlending.h"
#include "Texturing/src/patches/SeamLeveling.h"
#include "ivm/mesh_info.h"
#include "support/ConsoleCapture.h"

namespace {

// A strip of n quads along x in the z = 0 plane, two triangles per quad.
ivm::TriangleMesh::Ptr strip(int n) {
  ivm::TriangleMesh::Ptr mesh = ivm::TriangleMesh::create();
  // Vertices come in pairs, 2i at (i, 0) and 2i + 1 at (i, 1), so the seam vertices at x = 2 are 4
  // and 5. The tests rely on this numbering.
  for (int i = 0; i <= n; ++i) {
    mesh->get_vertices().emplace_back(static_cast<float>(i), 0.0f, 0.0f);
    mesh->get_vertices().emplace_back(static_cast<float>(i), 1.0f, 0.0f);
  }
  for (int i = 0; i < n; ++i) {
    // Quad i gives face 2i = (a, b, c) and face 2i + 1 = (a, c, d), both counterclockwise seen
    // from +z, so the normals agree.
    const unsigned int a = 2 * i, b = 2 * i + 2, c = 2 * i + 3, d = 2 * i + 1;
    mesh->get_faces().insert(mesh->get_faces().end(), {a, b, c, a, c, d});
  }
  mesh->ensure_normals(true, true);
  return mesh;
}

// One patch per label: faces of the label, flat colour, texture
// coordinates 8 pixels per unit plus a border of 2.
TexturePatch::Ptr flat_patch(int label, const std::vector<std::size_t>& faces, const ivm::TriangleMesh& mesh,
                             float x0, float value, tex::VertexProjectionInfos* infos, std::size_t id) {
  TexturePatch::Texcoords texcoords;
  for (std::size_t f : faces) {
    for (int k = 0; k < 3; ++k) {
      const unsigned int v = mesh.get_faces()[3 * f + k];
      const math::Vec2f t((mesh.get_vertices()[v][0] - x0) * 8.0f + 2.0f, mesh.get_vertices()[v][1] * 8.0f + 2.0f);
      // Texture coordinates are kept per face corner, not per vertex. A vertex shared by several
      // faces therefore gets several records with the same patch id, which the callers have to
      // merge before looking for projections.
      texcoords.push_back(t);
      (*infos)[v].push_back({id, t, {f}});
    }
  }
  // Two units at 8 pixels plus a border of 2 on both sides give 20 × 12. The byte image only sets
  // the size; the colour goes into the patch's own float image below, with no byte rounding.
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(8 * 2 + 4, 12, 3);
  TexturePatch::Ptr patch = TexturePatch::create(label, faces, texcoords, image);
  patch->get_image()->fill(value);
  return patch;
}

}  // namespace

TEST(SeamLevelingTest, SeamEdgesAndTheirProjections) {
  ivm::TriangleMesh::Ptr mesh = strip(4);
  const ivm::MeshInfo info(mesh);
  // One node per face: 4 quads of 2 triangles.
  UniGraph graph(8);
  kestor_test::ConsoleCapture console;
  tex::build_adjacency_graph(mesh, info, &graph);
  // Faces 0 to 3 cover quads 0 and 1, the rest quads 2 and 3. The two halves share only the edge
  // 4–5, which belongs to face 2 = (2, 4, 5) and face 5 = (4, 7, 5).
  for (std::size_t f = 0; f < 8; ++f) graph.set_label(f, f < 4 ? 1 : 2);
  std::vector<tex::MeshEdge> seams;
  tex::find_seam_edges(graph, mesh, &seams);
  // Labels change between faces 3 and 4, along the edge x = 2.
  ASSERT_EQ(seams.size(), 1u);
  EXPECT_EQ(seams[0].vertex1, 4u);
  EXPECT_EQ(seams[0].vertex2, 5u);

  tex::VertexProjectionInfos infos(mesh->get_vertices().size());
  tex::TexturePatches patches;
  // The last argument has to equal the patch's index in the list, since the projections name their
  // patch by it.
  patches.push_back(flat_patch(1, {0, 1, 2, 3}, *mesh, 0.0f, 0.2f, &infos, 0));
  patches.push_back(flat_patch(2, {4, 5, 6, 7}, *mesh, 2.0f, 0.6f, &infos, 1));
  tex::merge_vertex_projection_infos(&infos);
  std::vector<tex::EdgeProjectionInfo> projections;
  tex::find_mesh_edge_projections(infos, seams[0], &projections);
  ASSERT_EQ(projections.size(), 2u);
  EXPECT_EQ(projections[0].texture_patch_id, 0u);
  // Vertex 4 lies at x = 2: (2 − 0) · 8 + 2 = 18 in the left patch, but (2 − 2) · 8 + 2 = 2 in the
  // right one, whose x0 is 2.
  EXPECT_EQ(projections[0].p1, math::Vec2f(18, 2));
  EXPECT_EQ(projections[1].p1, math::Vec2f(2, 2));
}

TEST(SeamLevelingTest, GlobalLevellingMeetsInTheMiddleOfTheStep) {
  ivm::TriangleMesh::Ptr mesh = strip(4);
  const ivm::MeshInfo info(mesh);
  UniGraph graph(8);
  kestor_test::ConsoleCapture console;
  tex::build_adjacency_graph(mesh, info, &graph);
  for (std::size_t f = 0; f < 8; ++f) graph.set_label(f, f < 4 ? 1 : 2);
  tex::VertexProjectionInfos infos(mesh->get_vertices().size());
  tex::TexturePatches patches;
  patches.push_back(flat_patch(1, {0, 1, 2, 3}, *mesh, 0.0f, 0.2f, &infos, 0));
  patches.push_back(flat_patch(2, {4, 5, 6, 7}, *mesh, 2.0f, 0.6f, &infos, 1));
  tex::merge_vertex_projection_infos(&infos);
  // The labels, the merged projections and the patch order must all be in place by now, as the
  // call combines them to change the patch images.
  tex::global_seam_leveling(graph, mesh, info, infos, &patches);
  // At the seam both sides reach the same colour.
  const float left = patches[0]->get_image()->at(18, 6, 0), right = patches[1]->get_image()->at(2, 6, 0);
  // Both pixels show the same surface point, x = 2 and y = 0.5, halfway up the seam: 0.5 · 8 + 2 =
  // 6.
  EXPECT_NEAR(left, right, 0.02f);
  // The step from 0.2 to 0.6 is shared equally, so both sides end near the mean 0.4.
  EXPECT_NEAR(left, 0.4f, 0.05f);
  // Each label has six vertices. The two on the seam count once per side, so the ten mesh vertices
  // give 12 unknowns.
  EXPECT_NE(console.text().find("\tLhs dimensionality: 12 x 12"), std::string::npos) << console.text();
}

TEST(SeamLevelingTest, DrawLineTakesTheProfileFromItsEnd) {
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(8, 8, 3);
  TexturePatch::Ptr patch = TexturePatch::create(1, {}, {}, image);
  const std::vector<math::Vec3f> profile = {math::Vec3f(0, 0, 0), math::Vec3f(1, 1, 1), math::Vec3f(0.5f, 0, 0)};
  kestor_test::ConsoleCapture console;
  // Both ends coincide, so the line has no length to divide by. One pixel must still be drawn: red
  // is 0.5 · 1 + 0.5 · 0.5 = 0.75.
  tex::draw_line(math::Vec2f(3, 3), math::Vec2f(3, 3), profile, patch);
  // t = 0.5: entries 1 and 2, mixed with weight t.
  EXPECT_FLOAT_EQ(patch->get_image()->at(3, 3, 0), 0.75f);
  // The profile runs backwards, from the second point to the first. Swapping the two points would
  // mirror the colours along the seam.
  tex::draw_line(math::Vec2f(1, 1), math::Vec2f(5, 1), profile, patch);
  EXPECT_FLOAT_EQ(patch->get_image()->at(1, 1, 0), 0.5f);  // t = 1: the last entry
  EXPECT_FLOAT_EQ(patch->get_image()->at(5, 1, 0), 0.0f);  // t = 0: the first entry
  EXPECT_EQ(patch->get_blending_mask()->at(3, 1, 0), TexturePatch::kBlendFixed);
}

TEST(PoissonBlendingTest, SolvedPixelsFollowTheReferenceGradients) {
  struct Case {
    const char* name;
    // Mask value of the middle pixel. Only 255 has it recomputed; with 0 and 128 it keeps its
    // starting 9.
    unsigned char centre;
    float expected;
  } cases[] = {{"outside", 0, 9.0f}, {"fixed", 128, 9.0f}, {"solved", 255, (4.0f * 1.0f - (-4.0f * 2.0f)) / 4.0f}};
  for (const Case& c : cases) {
    ivm::Image<float>::Ptr dest = ivm::Image<float>::create(3, 3, 3);
    dest->fill(1.0f);
    // The start value differs from both the surrounding 1 and the solution 3, so a pixel wrongly
    // solved or wrongly skipped shows up.
    dest->at(1, 1, 0) = 9.0f;
    // Reference: 2 in the centre, 0 around it, so its Laplacian is −8.
    ivm::Image<float>::Ptr src = ivm::Image<float>::create(3, 3, 3);
    src->at(1, 1, 0) = 2.0f;
    ivm::Image<unsigned char>::Ptr mask = ivm::Image<unsigned char>::create(3, 3, 1);
    mask->fill(64);
    mask->at(1, 1, 0) = c.centre;
    // The solved pixel x must satisfy 4 · 1 − 4x = −8, which gives x = 3. The old 9 has no part in
    // it.
    poisson_blend(src, mask, dest, 1.0f);
    EXPECT_NEAR(dest->at(1, 1, 0), c.expected, 1e-4f) << c.name;
    EXPECT_FLOAT_EQ(dest->at(0, 0, 0), 1.0f) << c.name;
  }
  ivm::Image<unsigned char>::Ptr mask = ivm::Image<unsigned char>::create(3, 3, 1);
  mask->at(1, 1, 0) = 255;
  EXPECT_TRUE(valid_mask(mask));
  // A solved pixel needs all four neighbours, which a pixel on the image border lacks.
  mask->at(0, 2, 0) = 255;
  EXPECT_FALSE(valid_mask(mask));
}

TEST(PoissonBlendingTest, StripMaskLeavesTheCoreAndMarksItsEdge) {
  // A 60 × 60 valid square inside a 64 × 64 patch.
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(64, 64, 3);
  TexturePatch patch(1, {0, 1},
                     {math::Vec2f(2, 2), math::Vec2f(61, 2), math::Vec2f(61, 61), math::Vec2f(2, 2),
                      math::Vec2f(61, 61), math::Vec2f(2, 61)},
                     image);
  // Zero offsets, one per texture coordinate, leave the colours alone. The call is needed for the
  // validity mask and the ring, from which the strip is then measured.
  patch.adjust_colors(std::vector<math::Vec3f>(6, math::Vec3f(0, 0, 0)));
  patch.prepare_blending_mask(20);
  const ivm::Image<unsigned char>& mask = *patch.get_blending_mask();
  EXPECT_EQ(mask.at(32, 32, 0), TexturePatch::kBlendUntouched);
  EXPECT_EQ(mask.at(10, 32, 0), TexturePatch::kBlendSolved);
  EXPECT_EQ(mask.at(1, 32, 0), TexturePatch::kBlendRing);
  // The ring starts at x = 1, so a strip of 20 covers x = 1 to 20. Pixel 21 is the first of the
  // core and bounds the solve from inside.
  EXPECT_EQ(mask.at(21, 32, 0), TexturePatch::kBlendFixed);
  patch.blend(patch.get_image());
  // Blending drops the ring from the validity mask, while the solved pixels stay valid.
  EXPECT_EQ(patch.get_validity_mask()->at(1, 32, 0), 0);
  EXPECT_EQ(patch.get_validity_mask()->at(10, 32, 0), 255);
}

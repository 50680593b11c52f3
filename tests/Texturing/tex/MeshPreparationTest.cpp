// Mesh preparation: duplicate faces go, normals and mesh info follow the
// changed mesh.
#include <gtest/gtest.h>

#include "Texturing/src/mesh/MeshPreparation.h"
#include "support/ConsoleCapture.h"

namespace {

using ivm::MeshInfo;
using ivm::TriangleMesh;
using math::Vec3f;

// The vertices are the corners of a unit square whatever the faces are, so a face list that skips
// an index leaves that vertex unreferenced.
TriangleMesh::Ptr make_mesh(std::vector<unsigned int> faces) {
  TriangleMesh::Ptr mesh = TriangleMesh::create();
  mesh->get_vertices() = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)};
  mesh->get_faces() = std::move(faces);
  return mesh;
}

TEST(MeshPreparation, ReversedDuplicateIsRemoved) {
  TriangleMesh::Ptr mesh = make_mesh({0, 1, 2, 2, 1, 0});
  MeshInfo info(mesh);
  kestor_test::ConsoleCapture capture;
  tex::prepare_mesh(&info, mesh);
  // Vertex 3 belongs to no face: its normal is zero.
  EXPECT_EQ(capture.text(),
            "\tRemoved 1 redundant faces.\n"
            "Warning: Zero-length normals detected: 0 face normals, 1 vertex normals\n");
  EXPECT_EQ(mesh->get_faces(), (std::vector<unsigned int>{2, 1, 0})) << "the last of the duplicates stays";
  ASSERT_EQ(mesh->get_face_normals().size(), 1u);
  // The kept face runs 2, 1, 0, clockwise seen from +z, so its normal points to -z; the removed
  // face would have given +z.
  EXPECT_EQ(mesh->get_face_normals()[0], Vec3f(0, 0, -1));
  EXPECT_EQ(info[0].vclass, MeshInfo::VERTEX_CLASS_BORDER);
  // info was built while vertex 0 still had two faces; a count of 1 shows that prepare_mesh
  // rebuilt it after the removal.
  EXPECT_EQ(info[0].faces.size(), 1u);
  EXPECT_EQ(info[3].vclass, MeshInfo::VERTEX_CLASS_UNREF);
}

// Faces with the same three vertices are duplicates in any rotation or direction; sharing just an
// edge is not enough. In the last case faces 2 and 3 replace 0 and 1, and the survivors keep their
// order.
TEST(MeshPreparation, RemovalCounts) {
  const struct {
    std::vector<unsigned int> faces;
    std::size_t removed;
    std::vector<unsigned int> kept;
  } cases[] = {
      {{0, 1, 2, 1, 3, 2}, 0, {0, 1, 2, 1, 3, 2}},
      {{0, 1, 2, 1, 2, 0, 2, 0, 1}, 2, {2, 0, 1}},
      {{0, 1, 2, 1, 3, 2, 2, 1, 0, 3, 2, 1}, 2, {2, 1, 0, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    TriangleMesh::Ptr mesh = make_mesh(c.faces);
    const MeshInfo info(mesh);
    EXPECT_EQ(tex::remove_redundant_faces(info, mesh), c.removed);
    EXPECT_EQ(mesh->get_faces(), c.kept);
  }
}

TEST(MeshPreparation, CleanMeshPrintsNothing) {
  TriangleMesh::Ptr mesh = make_mesh({0, 1, 2, 1, 3, 2});
  MeshInfo info(mesh);
  kestor_test::ConsoleCapture capture;
  tex::prepare_mesh(&info, mesh);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(mesh->get_vertex_normals().size(), 4u);
  // Vertex 1 lies on the shared diagonal but also on the square's outline, so it is a border
  // vertex despite its two faces.
  EXPECT_EQ(info[1].vclass, MeshInfo::VERTEX_CLASS_BORDER);
  EXPECT_EQ(info[1].faces.size(), 2u);
}

}  // namespace

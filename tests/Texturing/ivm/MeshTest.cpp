// Triangle meshes: normals against geometry, vertex classes and fan order,
// vertex and face deletion.
#include <gtest/gtest.h>

#include <cmath>

#include "support/ConsoleCapture.h"
#include "ivm/mesh.h"
#include "ivm/mesh_info.h"
#include "util/exception.h"

namespace {

using ivm::MeshInfo;
using ivm::TriangleMesh;
using math::Vec3f;
using Ids = std::vector<std::size_t>;

TriangleMesh::Ptr make_mesh(std::vector<Vec3f> vertices, std::vector<unsigned int> faces) {
  TriangleMesh::Ptr mesh = TriangleMesh::create();
  // Only positions and corner indices are set, three indices per face. Normals and other
  // attributes start out empty, so a test has to request or assign them itself.
  mesh->get_vertices() = std::move(vertices);
  mesh->get_faces() = std::move(faces);
  return mesh;
}

// A closed tetrahedron with outward, consistently oriented faces.
TriangleMesh::Ptr tetrahedron() {
  // The winding decides which way a normal points. Face (0 2 1) has the edges (0, 1, 0) and (1, 0,
  // 0) from vertex 0, whose cross product is (0, 0, -1), away from the fourth vertex.
  return make_mesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1)},
                   {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
}

void expect_near(const Vec3f& a, const Vec3f& b, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-6f) << what << " [" << i << "]";
}

TEST(MeshNormals, TetrahedronNormalsPointOutwards) {
  TriangleMesh::Ptr mesh = tetrahedron();
  // Warnings about degenerate faces go to the console, so the captured text must stay empty for a
  // sound mesh.
  kestor_test::ConsoleCapture capture;
  mesh->ensure_normals();
  EXPECT_EQ(capture.text(), "");
  ASSERT_EQ(mesh->get_face_normals().size(), 4u);
  expect_near(mesh->get_face_normals()[0], Vec3f(0, 0, -1), "face 0");
  expect_near(mesh->get_face_normals()[3], Vec3f(1, 1, 1).normalized(), "slanted face");
  // At the origin three right angles meet: the normal is the mean direction.
  expect_near(mesh->get_vertex_normals()[0], Vec3f(-1, -1, -1).normalized(), "vertex 0");
  // Vertex 1: right angle ... faces 0 (normal −z) and 1 (−y) at 45°, face 3 at 60°.
  const Vec3f n1 = (Vec3f(0, 0, -1) * (M_PI_4) + Vec3f(0, -1, 0) * (M_PI_4) +
                    Vec3f(1, 1, 1).normalized() * (M_PI / 3)).normalized();
  // Each face counts by its angle at the vertex, not equally or by area. With equal weights the
  // slanted face would pull less on this normal.
  expect_near(mesh->get_vertex_normals()[1], n1, "vertex 1");
}

TEST(MeshNormals, EnsureRecomputesOnlyWhatIsMissing) {
  TriangleMesh::Ptr mesh = tetrahedron();
  // The list has one entry per vertex and so counts as complete. The impossible value (9, 9, 9)
  // shows whether it was overwritten.
  mesh->get_vertex_normals().assign(4, Vec3f(9, 9, 9));
  mesh->ensure_normals(true, true);
  EXPECT_EQ(mesh->get_vertex_normals()[0], Vec3f(9, 9, 9)) << "vertex normals were complete";
  EXPECT_EQ(mesh->get_face_normals().size(), 4u);
  mesh->get_vertex_normals().clear();
  // The flags select face normals first and vertex normals second. A missing list that is not
  // requested stays empty.
  mesh->ensure_normals(true, false);
  EXPECT_TRUE(mesh->get_vertex_normals().empty());
}

TEST(MeshNormals, DegenerateFaceWarns) {
  TriangleMesh::Ptr mesh = make_mesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(5, 5, 5)},
                                     {0, 1, 2, 3, 3, 3});
  kestor_test::ConsoleCapture capture;
  // Face (3 3 3) has no area, so its normal has no direction. It must come out as zero rather than
  // NaN, which would otherwise spread into sums of vertex normals.
  mesh->recalc_normals(true, true);
  EXPECT_EQ(mesh->get_face_normals()[1], Vec3f(0, 0, 0));
  EXPECT_EQ(mesh->get_vertex_normals()[3], Vec3f(0, 0, 0)) << "only the degenerate face touches it";
  expect_near(mesh->get_vertex_normals()[0], Vec3f(0, 0, 1), "the other face's vertices keep their normal");
  EXPECT_EQ(capture.text(), "Warning: Zero-length normals detected: 1 face normals, 1 vertex normals\n");
}

TEST(MeshNormals, FaceIndicesAreChecked) {
  // Index 2 refers to a third vertex, but there are two. Both the normals and the vertex info use
  // these indices to access arrays, so each has to reject the mesh on its own.
  TriangleMesh::Ptr mesh = make_mesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0)}, {0, 1, 2});
  EXPECT_THROW(mesh->recalc_normals(), util::Exception);
  EXPECT_THROW(MeshInfo info(mesh), util::Exception);
  // Both indices are valid here, but two of them do not make up a whole triangle.
  mesh->get_faces() = {0, 1};
  EXPECT_THROW(mesh->recalc_normals(), util::Exception);
}

// What is expected at one vertex: its class, the neighbouring vertices in fan order, and the
// adjacent faces in the same order.
struct VertexExpectation {
  std::size_t vertex;
  int vclass;
  Ids verts;
  Ids faces;
};

void expect_info(const MeshInfo& info, const std::vector<VertexExpectation>& expected, const char* mesh) {
  for (const VertexExpectation& e : expected) {
    EXPECT_EQ(info[e.vertex].vclass, e.vclass) << mesh << " vertex " << e.vertex;
    // The lists are compared element by element, so the start of a closed fan matters as well, not
    // just its cyclic order.
    EXPECT_EQ(info[e.vertex].verts, e.verts) << mesh << " vertex " << e.vertex;
    EXPECT_EQ(info[e.vertex].faces, e.faces) << mesh << " vertex " << e.vertex;
  }
}

// Face i of the fan is (v, verts[i], verts[i + 1]) up to rotation, the
// last face of a closed fan wrapping round to verts[0].
void expect_fan(const TriangleMesh& mesh, std::size_t v, const MeshInfo::VertexInfo& info, bool closed) {
  const std::vector<unsigned int>& faces = mesh.get_faces();
  for (std::size_t i = 0; i < info.faces.size(); ++i) {
    // A closed fan has as many neighbours as faces, so the last face returns to the first
    // neighbour. An open fan has one neighbour more than faces, so i + 1 stays in range.
    const std::size_t next = closed ? (i + 1) % info.verts.size() : i + 1;
    const unsigned int* f = &faces[3 * info.faces[i]];
    bool found = false;
    for (int k = 0; k < 3; ++k) {
      // A face may start at any of its corners, so the three rotations are tried. A reversed face
      // matches none of them, which makes this a check of the orientation too.
      found = found || (f[k] == v && f[(k + 1) % 3] == info.verts[i] && f[(k + 2) % 3] == info.verts[next]);
    }
    EXPECT_TRUE(found) << "vertex " << v << " fan position " << i;
  }
}

TEST(MeshInfo, VertexClassesAndFans) {
  {
    const MeshInfo info(tetrahedron());
    // Faces (0 2 1), (0 1 3), (0 3 2), (1 2 3): every fan is closed.
    // Vertex 0 has the records (face 0: 2, 1), (1: 1, 3), (2: 3, 2): face 1
    // attaches behind face 0, face 2 in front of it.
    expect_info(info,
                {{0, MeshInfo::VERTEX_CLASS_SIMPLE, {3, 2, 1}, {2, 0, 1}},
                 {1, MeshInfo::VERTEX_CLASS_SIMPLE, {2, 3, 0}, {3, 1, 0}}},
                "tetrahedron");
    for (std::size_t v = 0; v < 4; ++v) {
      EXPECT_EQ(info[v].vclass, MeshInfo::VERTEX_CLASS_SIMPLE) << v;
      ASSERT_EQ(info[v].verts.size(), 3u);
      ASSERT_EQ(info[v].faces.size(), 3u);
      expect_fan(*tetrahedron(), v, info[v], true);
    }
  }
  {
    // Each corner of a lone triangle has one face and two neighbours. No face leads back from the
    // second neighbour to the first, so the fan is open and the corner is a border vertex.
    const MeshInfo info(make_mesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {0, 1, 2}));
    expect_info(info,
                {{0, MeshInfo::VERTEX_CLASS_BORDER, {1, 2}, {0}},
                 {1, MeshInfo::VERTEX_CLASS_BORDER, {2, 0}, {0}},
                 {2, MeshInfo::VERTEX_CLASS_BORDER, {0, 1}, {0}}},
                "single triangle");
  }
  {
    // Two triangles touching only at vertex 2, and an unused vertex 5.
    const std::vector<Vec3f> v(6, Vec3f(0, 0, 0));
    // At vertex 2 the faces contribute the neighbour pairs (0, 1) and (3, 4). They share no vertex
    // and cannot be chained into one fan, hence the complex class. The positions can all be equal
    // because only the connectivity matters.
    const MeshInfo info(make_mesh(v, {0, 1, 2, 2, 3, 4}));
    expect_info(info,
                {{2, MeshInfo::VERTEX_CLASS_COMPLEX, {0, 1, 3, 4}, {0, 1}},
                 {5, MeshInfo::VERTEX_CLASS_UNREF, {}, {}},
                 {3, MeshInfo::VERTEX_CLASS_BORDER, {4, 2}, {1}}},
                "bow-tie");
  }
  {
    // An open fan of three faces around vertex 0, given out of order.
    const std::vector<Vec3f> v(5, Vec3f(0, 0, 0));
    // Vertex 0 gets the pairs (3, 4), (1, 2) and (2, 3). Joined at equal ends they form the chain
    // 1, 2, 3, 4, which puts the faces in the order 1, 2, 0.
    const MeshInfo info(make_mesh(v, {0, 3, 4, 0, 1, 2, 0, 2, 3}));
    expect_info(info, {{0, MeshInfo::VERTEX_CLASS_BORDER, {1, 2, 3, 4}, {1, 2, 0}}}, "open fan");
    expect_fan(*make_mesh(v, {0, 3, 4, 0, 1, 2, 0, 2, 3}), 0, info[0], false);
    EXPECT_TRUE(info.is_mesh_edge(0, 4));
    // Both vertices are neighbours of vertex 0, but no face contains the two together, so they
    // share no edge.
    EXPECT_FALSE(info.is_mesh_edge(1, 4));
    std::vector<std::size_t> shared = {99};
    // The faces found are appended and the 99 already in the list stays. A caller who reuses a
    // list has to clear it first.
    info.get_faces_for_edge(0, 2, &shared);
    EXPECT_EQ(shared, (std::vector<std::size_t>{99, 1, 2}));
  }
}

TEST(MeshDelete, VerticesAndTheirAttributes) {
  TriangleMesh::Ptr mesh = tetrahedron();
  mesh->get_vertex_colors().assign(4, math::Vec4f(1, 2, 3, 4));
  mesh->get_vertex_values() = {0, 1, 2, 3};
  mesh->get_vertex_confidences() = {0, 1};  // not one per vertex: left alone
  // Vertices 1 and 3 go. Attribute lists with one entry per vertex shrink along with the
  // positions, so that equal indices still belong together.
  mesh->delete_vertices({false, true, false, true});
  EXPECT_EQ(mesh->get_vertices(), (std::vector<Vec3f>{Vec3f(0, 0, 0), Vec3f(0, 1, 0)}));
  EXPECT_EQ(mesh->get_vertex_values(), (std::vector<float>{0, 2}));
  EXPECT_EQ(mesh->get_vertex_colors().size(), 2u);
  EXPECT_EQ(mesh->get_vertex_confidences().size(), 2u);
  // The face indices still use the old numbering and can now point past the two remaining
  // vertices. Callers have to renumber or replace the faces before using them.
  EXPECT_EQ(mesh->get_faces().size(), 12u) << "faces untouched";
  try {
    // One flag for the two vertices left: the lengths must match exactly, unlike in the general
    // list helper, which accepts any length.
    mesh->delete_vertices({true});
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Delete list does not match vertex list");
  }
}

TEST(MeshDelete, FixFacesRenumbersAndDropsFaces) {
  TriangleMesh::Ptr mesh = tetrahedron();
  // Old indices drop by the number of removed vertices before them: 0 stays, 2 becomes 1 and 3
  // becomes 2. The three faces that use vertex 1 disappear.
  mesh->delete_vertices_fix_faces({false, true, false, false});
  // Only face (0 3 2) avoids vertex 1; it becomes (0 2 1).
  EXPECT_EQ(mesh->get_faces(), (std::vector<unsigned int>{0, 2, 1}));
  EXPECT_EQ(mesh->get_vertices().size(), 3u);
}

TEST(MeshDelete, InvalidFacesAreReplacedFromTheEnd) {
  // Faces that repeat a single index are invalid. (5 5 5) is dropped from the end, (2 3 4) moves
  // into the place of the first face, (0 1 2) stays, and (3 3 3) is then dropped as the last one.
  // The order of the faces is therefore not kept.
  TriangleMesh::Ptr mesh = make_mesh(std::vector<Vec3f>(6), {1, 1, 1, 0, 1, 2, 3, 3, 3, 2, 3, 4, 5, 5, 5});
  mesh->delete_invalid_faces();
  EXPECT_EQ(mesh->get_faces(), (std::vector<unsigned int>{2, 3, 4, 0, 1, 2}));
  // With no valid face to move forward, the search from the end must stop at the front and leave
  // an empty list.
  mesh->get_faces() = {4, 4, 4};
  mesh->delete_invalid_faces();
  EXPECT_TRUE(mesh->get_faces().empty());
}

TEST(Mesh, ClearAndByteSize) {
  TriangleMesh::Ptr mesh = tetrahedron();
  mesh->ensure_normals();
  mesh->get_vertex_colors().assign(4, math::Vec4f(0, 0, 0, 1));
  EXPECT_EQ(mesh->get_byte_size(), 4u * 12 + 4 * 12 + 12 * 4 + 4 * 12 + 4 * 12);
  // Clearing removes the attributes together with the geometry; normals or colours left behind
  // would belong to vertices and faces that no longer exist.
  mesh->clear();
  EXPECT_TRUE(mesh->get_vertices().empty() && mesh->get_faces().empty() && mesh->get_vertex_normals().empty() &&
              mesh->get_vertex_colors().empty() && mesh->get_face_normals().empty());
}

}  // namespace

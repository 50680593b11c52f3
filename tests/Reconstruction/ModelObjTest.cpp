// The mesh model's groups and faces and its OBJ and MTL files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Reconstruction/src/ModelObj.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"

namespace {

// Saves small models through ModelObj and compares the OBJ and MTL text byte for byte, then checks
// groups, faces and normals in memory. The file tests each get a new temporary folder from the
// fixture, save under a base path and read the two results back whole. Opening is not checked
// here, so a file that could not be read compares like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class ModelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    temp = std::make_unique<kestor_test::TempFolder>("kestor-model");
    folder = temp->str();
  }
  void TearDown() override { temp.reset(); }
  std::unique_ptr<kestor_test::TempFolder> temp;
  std::string folder;
};

// Gives the face texture indices but leaves model.texCoords empty. A caller that wants a textured
// model must fill in the three coordinates itself.
void triangle(ModelObj& model) {
  model.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1.5f, -0.25f, 0}};
  ModelObj::FaceModel face;
  for (int k = 0; k < 3; ++k) {
    face.vertexIndex[k] = static_cast<std::uint64_t>(k);
    face.texCoordIndex[k] = static_cast<std::uint64_t>(k);
  }
  model.groups.push_back({"frame-0.jpg", {face}});
}

TEST_F(ModelFiles, ATriangleWithAndWithoutTextureCoordinates) {
  struct Case {
    const char* name;
    bool textured;
    std::string obj;
  };
  const std::string head = "mtllib model.mtl\nv 0.000000 0.000000 0.000000\nv 1.000000 0.000000 0.000000\n"
                           "v 0.000000 1.500000 -0.250000\n";
  const Case cases[] = {
      {"textured", true,
       head + "vt 0.000000 0.000000\nvt 1.000000 0.000000\nvt 0.500000 1.000000\nusemtl frame-0.jpg\nf 1/1/ 2/2/ 3/3/\n"},
      {"untextured", false, head + "usemtl frame-0.jpg\nf 1// 2// 3//\n"},
  };
  for (const Case& c : cases) {
    ModelObj model;
    triangle(model);
    if (c.textured) model.texCoords = {{0, 0}, {1, 0}, {0.5f, 1}};
    model.saveModelToFiles(folder + "/model");
    // The expected lines show indices numbered from 1 in the file: vertexIndex 0 with
    // texCoordIndex 0 is written as 1/1/. Without coordinates the texture field stays blank, as in
    // 1//, though the face still carries its texture indices.
    EXPECT_EQ(readFile(folder + "/model.obj"), c.obj) << c.name;
    // The MTL file comes from model.materials, which is empty here. The group's own name reaches
    // only the usemtl line.
    EXPECT_EQ(readFile(folder + "/model.mtl"), "") << c.name;
  }
}

TEST_F(ModelFiles, OneMaterialBlockPerMaterial) {
  ModelObj model;
  model.materials.add_material("A", MaterialModel{"a.jpg"});
  model.materials.add_material("B", MaterialModel{"b.jpg"});
  model.saveModelToFiles(folder + "/m");
  const std::string block = "Ka 1.000000 1.000000 1.000000\nKd 1.000000 1.000000 1.000000\n"
                            "Ks 0.000000 0.000000 0.000000\nTr 1.000000\nillum 1\nNs 1.000000\n";
  EXPECT_EQ(readFile(folder + "/m.mtl"), "newmtl A\n" + block + "map_Kd A\nnewmtl B\n" + block + "map_Kd B\n");
  EXPECT_EQ(readFile(folder + "/m.obj"), "mtllib m.mtl\n");
  EXPECT_EQ(model.materials.materials[1].texture, "b.jpg");
}

TEST_F(ModelFiles, AnUnwritableFolderWritesNothingAndSaysNothing) {
  ModelObj model;
  triangle(model);
  kestor_test::ConsoleCapture capture;
  model.saveModelToFiles("/nonexistent-kestor-folder/model");
  EXPECT_EQ(capture.text(), "");
}

TEST(ModelObj, GroupsAndFaces) {
  ModelObj model;
  model.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  EXPECT_EQ(model.createGroup("first"), 0);
  EXPECT_EQ(model.createGroup("second"), 1);
  EXPECT_EQ(model.createGroup("third"), 2);
  model.addFaceVertexToGroupN({0, 1, 2}, 1);
  model.addFaceVertexToGroupN({0, 3, 1}, 1);
  ASSERT_EQ(model.groups[1].faces.size(), 2u);
  EXPECT_EQ(model.groups[1].name, "");
  EXPECT_EQ(model.groups[0].name, "first");
  const ModelObj::FaceModel& face = model.groups[1].faces[1];
  EXPECT_EQ(face.vertexIndex[1], 3u);
  EXPECT_EQ(face.normalIndex[0], 2u) << "normals are numbered from 1";
  ASSERT_EQ(model.faceNormals.size(), 2u);
  // (a - b) x (a - c) for a = 0, b = x, c = y: (-x) x (-y) = +z.
  EXPECT_EQ(model.faceNormals[0].z, 1.0f);
  EXPECT_EQ(model.faceNormals[1].y, 1.0f) << "(-z) x (-x) = +y";

  kestor_test::ConsoleCapture capture;
  // Vertex 9 does not exist among four vertices, and group 5 does not exist among three. Both
  // calls must print something and leave faces and faceNormals as they were, since faces refer to
  // normals by position.
  model.addFaceVertexToGroupN({0, 1, 9}, 0);
  model.addFaceVertexToGroupN({0, 1, 2}, 5);
  EXPECT_NE(capture.text(), "");
  EXPECT_TRUE(model.groups[0].faces.empty());
  EXPECT_EQ(model.faceNormals.size(), 2u);
}

TEST(ModelObj, NormalOfATriangle) {
  const float a[3] = {1, 1, 1}, b[3] = {1, 3, 1}, c[3] = {1, 1, 4};
  // Here a - b = (0, -2, 0) and a - c = (0, 0, -3). Their cross product is (6, 0, 0), which has
  // length 6 and normalizes to (1, 0, 0).
  const sr::Point3D_<float> n = ModelObj::calculateNormal(a, b, c);
  EXPECT_EQ(n.x, 1.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(n.w, 0.0f);
  // Two equal corners make a - b zero, so the cross product has no length and normalizing it gives
  // NaN rather than an arbitrary direction.
  const sr::Point3D_<float> degenerate = ModelObj::calculateNormal(a, a, c);
  EXPECT_TRUE(std::isnan(degenerate.x));
}

}  // namespace

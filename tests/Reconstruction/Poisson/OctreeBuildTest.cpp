// Building the tree from samples: the unit-cube mapping, which samples count,
// the reflective faces, clipping and grading.
#include <gtest/gtest.h>

#include <random>

#include "OctreeFixture.h"

namespace {

using poisson::OctNode;
using poisson::XForm4x4;
using poisson_test::Tree;

int buildFrom(Tree& tree, const std::vector<float>& records, int depth, int minDepth = 2) {
  tree.boundaryType = 1;
  tree.bsplineData.set(depth, true, 1);
  return tree.setTree(nullptr, poisson_test::recordPointers(records), depth, minDepth, depth - 2, 3.f, 1.f, false,
                      false, 1.f, 1, XForm4x4::Identity());
}

TEST(OctreeBuild, SamplesOnTheBoundingBoxAreAllUsed) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1000, 1000), len(0.001f, 300);
  for (int trial = 0; trial < 300; trial++) {
    // Two samples spanning an awkward box, and a third between them.
    const float x0 = u(rng), y0 = u(rng), z0 = u(rng);
    const float x1 = x0 + len(rng), y1 = y0 + len(rng), z1 = z0 + len(rng);
    const std::vector<float> records = {x0, y0, z0, 0, 0, 1, x1, y1, z1, 0, 1, 0,
                                        (x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2, 1, 0, 0};
    Tree tree;
    EXPECT_EQ(buildFrom(tree, records, 3), 3) << "trial " << trial;
  }
}

TEST(OctreeBuild, ZeroNormalAddsDensityButIsNotCounted) {
  const std::vector<float> records = {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0.5f, 0.5f, 0.5f, 0, 0, 0};
  Tree tree;
  EXPECT_EQ(buildFrom(tree, records, 4), 2);
  // The density pass saw all three: the root's density is the sum of three splats.
  float rootDensity = tree.tree.nodeData.densityWeight;
  Tree two;
  const std::vector<float> first(records.begin(), records.begin() + 12);
  buildFrom(two, first, 4);
  EXPECT_GT(rootDensity, two.tree.nodeData.densityWeight);
}

TEST(OctreeBuild, ReflectiveFacesClearTheNormalAcrossThem) {
  auto tree = poisson_test::sphereTree(5, 2000);
  int onFace = 0;
  for (const OctNode* n = tree->tree.nextNode(); n; n = tree->tree.nextNode(n)) {
    if (n->nodeData.normalIndex < 0) continue;
    int d, off[3];
    n->depthAndOffset(d, off);
    const poisson::Point3D<float>& normal = (*tree->normals)[size_t(n->nodeData.normalIndex)];
    for (int a = 0; a < 3; a++)
      if (off[a] == 0 || off[a] == (1 << d) - 1) {
        EXPECT_EQ(normal[a], 0.f);
        onFace++;
      }
  }
  EXPECT_GT(onFace, 0);
}

TEST(OctreeBuild, FinalizedTreeIsGraded) {
  auto tree = poisson_test::sphereTree(6, 3000, 3);
  // Grading: the grandparent-level neighbourhood of every node of depth 2 or
  // more exists wholly inside the cube and is refined.
  OctNode::ConstNeighborKey3 key;
  key.set(tree->tree.maxDepth());
  for (const OctNode* n = tree->tree.nextNode(); n; n = tree->tree.nextNode(n)) {
    if (n->depth() < 2) continue;
    const OctNode* g = n->parent->parent;
    int d, off[3];
    g->depthAndOffset(d, off);
    const OctNode::ConstNeighbors3& nb = key.getNeighbors(g);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) {
          const int x = off[0] + i - 1, y = off[1] + j - 1, z = off[2] + k - 1, r = 1 << d;
          if (x < 0 || y < 0 || z < 0 || x >= r || y >= r || z >= r) continue;
          ASSERT_NE(nb.neighbors[i][j][k], nullptr);
          ASSERT_NE(nb.neighbors[i][j][k]->children, nullptr);
        }
  }
  // With the subdivision depth at the tree depth, refineBoundary only sorts.
  const int nodes = tree->tree.nodes();
  EXPECT_EQ(tree->refineBoundary(tree->tree.maxDepth()), 0);
  EXPECT_EQ(tree->tree.nodes(), nodes);
  EXPECT_EQ(tree->sortedNodes.nodeCount[tree->sortedNodes.maxDepth], nodes);
}

TEST(OctreeBuild, ScreeningWeightsFollowDepthAndSampleCount) {
  auto tree = poisson_test::sphereTree(6, 3000, 3);
  // The root's screening point holds every used sample: its average position
  // is the samples' centroid mapped into the cube, near the cube's centre.
  const int idx = tree->tree.nodeData.pointIndex;
  ASSERT_GE(idx, 0);
  const Tree::PointData& root = tree->points[size_t(idx)];
  for (int a = 0; a < 3; a++) EXPECT_NEAR(root.position[a], 0.5f, 0.01f);
  EXPECT_GT(root.weight, 0.f);
}

}  // namespace

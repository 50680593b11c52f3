// Prolongation and restriction between depths on a graded adaptive tree.
#include <gtest/gtest.h>

#include <random>

#include "OctreeFixture.h"

namespace {

using poisson::OctNode;
using poisson_test::Tree;

// Whether every parent-level function a node draws from exists in the tree.
bool parentFunctionsExist(const OctNode* node) {
  // The parent sits at index 1 on each axis of its 3 x 3 x 3 neighbourhood. The node must not be
  // the root, since the search starts from its parent; the caller therefore begins at depth 1.
  OctNode::ConstNeighborKey3 key;
  key.set(node->depth());
  const OctNode::ConstNeighbors3& n = key.getNeighbors(node->parent);
  int d, off[3];
  node->depthAndOffset(d, off);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++)
      for (int k = 0; k < 2; k++) {
        int s[3];
        // Picks the lower of the two entries read on an axis. Offset 3 (odd) starts at 1 and reads
        // the parent and its upper neighbour; offset 4 (even) starts at 0 and reads the lower
        // neighbour and the parent. Offset 0 starts at 1, and its upper entry is passed over
        // below.
        for (int a = 0; a < 3; a++) s[a] = (off[a] == 0 || (off[a] & 1)) ? 1 : 0;
        int idx[3] = {s[0] + i, s[1] + j, s[2] + k};
        // At a face the second function has weight 0 and need not exist.
        bool needed = true;
        for (int a = 0; a < 3; a++) {
          const int add = a == 0 ? i : (a == 1 ? j : k);
          if ((off[a] == 0 || off[a] == (1 << d) - 1) && add == (off[a] == 0 ? 1 : 0)) needed = false;
        }
        if (needed && !n.neighbors[idx[0]][idx[1]][idx[2]]) return false;
      }
  return true;
}

TEST(Transfer, UpSamplingPreservesAConstantField) {
  auto tree = poisson_test::sphereTree(6, 3000);
  const poisson::SortedTreeNodes& s = tree->sortedNodes;
  const int total = s.nodeCount[s.maxDepth];
  for (int d = 1; d < s.maxDepth; d++) {
    std::vector<float> a(size_t(total), 0.f);
    // The field is 2.5 on the coarser depth and 0 elsewhere, so a 2.5 found at depth d can have
    // come only from UpSample.
    for (int i = s.nodeCount[d - 1]; i < s.nodeCount[d]; i++) a[size_t(i)] = 2.5f;
    tree->UpSample(d, s, a.data());
    int checked = 0;
    for (int i = s.nodeCount[d]; i < s.nodeCount[d + 1]; i++) {
      if (!parentFunctionsExist(s.treeNodes[i])) continue;
      EXPECT_NEAR(a[size_t(i)], 2.5f, 1e-6) << "depth " << d << " node " << i;
      checked++;
    }
    // Without this, a depth whose nodes were all skipped would pass with nothing compared.
    EXPECT_GT(checked, 0) << "depth " << d;
  }
}

TEST(Transfer, DownSamplingIsTheTransposeOfUpSampling) {
  auto tree = poisson_test::sphereTree(6, 3000);
  const poisson::SortedTreeNodes& s = tree->sortedNodes;
  const int total = s.nodeCount[s.maxDepth];
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int d = 1; d < s.maxDepth; d++) {
    // x lives on depth d-1, y on depth d.
    std::vector<float> x(size_t(total), 0.f), y(size_t(total), 0.f);
    for (int i = s.nodeCount[d - 1]; i < s.nodeCount[d]; i++) x[size_t(i)] = u(rng);
    for (int i = s.nodeCount[d]; i < s.nodeCount[d + 1]; i++) y[size_t(i)] = u(rng);
    // Copies, so that x and y stay unchanged for the inner products: <Ux, y> must equal <x, Dy>
    // when D is the transpose of U.
    std::vector<float> ux = x, dy = y;
    for (int i = s.nodeCount[d]; i < s.nodeCount[d + 1]; i++) ux[size_t(i)] = 0;
    tree->UpSample(d, s, ux.data());
    for (int i = s.nodeCount[d - 1]; i < s.nodeCount[d]; i++) dy[size_t(i)] = 0;
    tree->DownSample(d, s, dy.data());
    double uxy = 0, xdy = 0, scale = 0;
    for (int i = s.nodeCount[d]; i < s.nodeCount[d + 1]; i++) uxy += double(ux[size_t(i)]) * y[size_t(i)];
    for (int i = s.nodeCount[d - 1]; i < s.nodeCount[d]; i++) {
      xdy += double(x[size_t(i)]) * dy[size_t(i)];
      scale += std::fabs(double(x[size_t(i)]) * dy[size_t(i)]);
    }
    // The products have mixed signs and can cancel to near 0, so the tolerance follows the sum of
    // their sizes, with a floor of 1.
    EXPECT_NEAR(uxy, xdy, 1e-5 * std::max(1.0, scale)) << "depth " << d;
  }
}

TEST(Transfer, CoarserSolutionAtDepthZeroStaysZero) {
  auto tree = poisson_test::sphereTree(5, 500);
  tree->tree.nodeData.solution = 3.f;
  poisson::Vector<float> x;
  // Depth 0 has no coarser depth to draw from: x gets a single 0 and the root keeps its 3, which
  // the second call then carries down.
  tree->UpSampleCoarserSolution(0, tree->sortedNodes, x);
  ASSERT_EQ(x.Dimensions(), 1u);
  EXPECT_EQ(x[0], 0.f);
  EXPECT_EQ(tree->tree.nodeData.solution, 3.f);
  // At depth 1 the root's value is carried to its children (weight 1 per axis
  // at the faces) and the root is cleared.
  tree->UpSampleCoarserSolution(1, tree->sortedNodes, x);
  ASSERT_EQ(x.Dimensions(), 8u);
  for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(x[size_t(i)], 3.f);
  EXPECT_EQ(tree->tree.nodeData.solution, 0.f);
}

}  // namespace

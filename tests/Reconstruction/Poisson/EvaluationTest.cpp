// Evaluating the solved function: the per-depth stencils against the
// term-by-term sums, the solution grid against centre values, and its depth.
#include <gtest/gtest.h>

#include <cmath>

#include "OctreeFixture.h"

namespace {

using poisson::OctNode;
using poisson_test::Tree;

// Solves for the function once on a sampled sphere and checks that different ways of evaluating it
// agree. The suite setup builds the tree, sets the constraints, runs the solver and then takes the
// coarser solution, an order that matters because the solution exists only after the solve. The
// tests share that tree and vector, which the suite teardown frees. The stencil tests fill the
// tables of a depth first and then evaluate each sampled node twice, changing only the last flag.
// The grid test checks how the requested depth sets the resolution.
class Evaluation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree = poisson_test::sphereTree(6, 4000).release();
    tree->SetLaplacianConstraints();
    tree->LaplacianMatrixIteration(6, false, 24, 0.001, 6, -1);
    met = new std::vector<float>(tree->CoarserSolution());
  }
  static void TearDownTestSuite() {
    delete met;
    delete tree;
  }
  // True when the node lies at least two cells from each side of the cube. At depth 3 offsets 2 to
  // 5 pass; at depths 0 to 2 no offset does, so such nodes are skipped by the tests.
  static bool interior(const OctNode* n) {
    int d, off[3];
    n->depthAndOffset(d, off);
    for (int a = 0; a < 3; a++)
      if (off[a] < 2 || off[a] >= (1 << d) - 2) return false;
    return true;
  }
  static Tree* tree;
  static std::vector<float>* met;
};
Tree* Evaluation::tree = nullptr;
std::vector<float>* Evaluation::met = nullptr;

TEST_F(Evaluation, StencilsAndTermByTermSumsAgreeAtInteriorLeaves) {
  Tree::CenterEvaluator center;
  Tree::CornerEvaluator corner;
  tree->bsplineData.setCenterEvaluator(center, 0, false);
  tree->bsplineData.setCornerEvaluator(corner, 0, false);
  const poisson::SortedTreeNodes& s = tree->sortedNodes;
  int checked = 0;
  for (int d = tree->minDepth; d < s.maxDepth; d++) {
    Tree::CenterValueStencil cs;
    tree->SetCenterEvaluationStencil(center, d, cs.stencil);
    tree->SetCenterEvaluationStencils(center, d, cs.stencils);
    Tree::CornerValueStencil ks;
    tree->SetCornerEvaluationStencil(corner, d, ks.stencil);
    tree->SetCornerEvaluationStencils(corner, d, ks.stencils);
    OctNode::ConstNeighborKey3 key;
    key.set(d);
    for (int i = s.nodeCount[d]; i < s.nodeCount[d + 1]; i += 7) {
      const OctNode* n = s.treeNodes[i];
      if (n->children || !interior(n)) continue;
      // Position among the eight siblings, which picks the matching set of parent stencils. The
      // parent exists because interior() has already turned the root away.
      const int c = int(n - n->parent->children);
      const float a = tree->getCenterValue(key, n, met->data(), center, cs.stencil, cs.stencils[c], true);
      const float b = tree->getCenterValue(key, n, met->data(), center, cs.stencil, cs.stencils[c], false);
      // The tolerance is absolute up to magnitude 1 and relative above it: 1e-5 for a value of
      // 0.1, 2e-4 for a value of 20.
      EXPECT_NEAR(a, b, 1e-5 * std::max(1.f, std::fabs(b))) << "depth " << d;
      for (int k = 0; k < 8; k++) {
        const float ca = tree->getCornerValue(key, n, k, met->data(), corner, ks.stencil[k], ks.stencils[k], true);
        const float cb = tree->getCornerValue(key, n, k, met->data(), corner, ks.stencil[k], ks.stencils[k], false);
        EXPECT_NEAR(ca, cb, 1e-5 * std::max(1.f, std::fabs(cb))) << "depth " << d << " corner " << k;
      }
      checked++;
    }
  }
  // Guards against a vacuous pass, since the stride and the two filters could otherwise skip
  // everything.
  EXPECT_GT(checked, 50);
}

TEST_F(Evaluation, CornerNormalStencilsAgreeWithTermByTermSums) {
  Tree::CornerEvaluator corner;
  tree->bsplineData.setCornerEvaluator(corner, 0, false);
  const poisson::SortedTreeNodes& s = tree->sortedNodes;
  // Nodes at the deepest level have no children, so no leaf test is needed in the loop.
  const int d = s.maxDepth - 1;
  Tree::CornerNormalStencil ns;
  tree->SetCornerNormalEvaluationStencil(corner, d, ns.stencil);
  tree->SetCornerNormalEvaluationStencils(corner, d, ns.stencils);
  OctNode::ConstNeighborKey3 key;
  key.set(d);
  int checked = 0;
  for (int i = s.nodeCount[d]; i < s.nodeCount[d + 1]; i += 13) {
    const OctNode* n = s.treeNodes[i];
    if (!interior(n)) continue;
    // Both neighbourhoods are gathered once per node and reused for its eight corners.
    OctNode::ConstNeighbors5 n5, p5;
    key.getNeighbors(n, n5);
    key.getNeighbors(n->parent, p5);
    for (int k = 0; k < 8; k++) {
      const auto a = tree->getCornerNormal(n5, p5, n, k, met->data(), corner, ns.stencil[k], ns.stencils[k], true);
      const auto b = tree->getCornerNormal(n5, p5, n, k, met->data(), corner, ns.stencil[k], ns.stencils[k], false);
      for (int c = 0; c < 3; c++) EXPECT_NEAR(a[c], b[c], 1e-4 * std::max(1.f, std::fabs(b[c])));
    }
    checked++;
  }
  EXPECT_GT(checked, 20);
}

TEST_F(Evaluation, GridDepthOutsideTheTreeFallsBackToTheDeepest) {
  int res = 0;
  const float iso = tree->GetIsoValue();
  ASSERT_TRUE(std::isfinite(iso));
  const std::vector<float> g0 = tree->GetSolutionGrid(res, iso, 0);
  EXPECT_EQ(res, 1 << tree->tree.maxDepth());
  const std::vector<float> g99 = tree->GetSolutionGrid(res, iso, 99);
  EXPECT_EQ(res, 1 << tree->tree.maxDepth());
  // Depths 0 and 99 must give the same values as well as the same resolution.
  EXPECT_EQ(g0, g99);
  const std::vector<float> g4 = tree->GetSolutionGrid(res, iso, 4);
  EXPECT_EQ(res, 16);
  // Depth 4 means 2^4 = 16 samples per axis, 4096 in total.
  EXPECT_EQ(g4.size(), 16u * 16 * 16);
}

}  // namespace

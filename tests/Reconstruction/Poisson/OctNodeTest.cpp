// Octree nodes: refinement, walks, packed positions, sorted lists, and the
// neighbour keys against a brute-force lookup by depth and offset.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "Reconstruction/src/Poisson/OctNode.h"

namespace {

using poisson::OctNode;
using poisson::Point3D;
using poisson::SortedTreeNodes;

// Checks octree nodes from a lone root up to random trees of depth 9. Neighbour queries are
// compared with an index of all nodes keyed by packed depth and offsets, which finds a neighbour
// by arithmetic alone and so does not depend on the key's own walk. A key is sized with set for
// the deepest level before it is queried. The getNeighbors tests need a tree that stays unchanged
// after indexing, whereas setNeighbors adds nodes as it goes.
TEST(OctNode, RootOnlyTree) {
  OctNode root;
  EXPECT_EQ(root.nodes(), 1);
  EXPECT_EQ(root.leaves(), 1);
  EXPECT_EQ(root.maxDepth(), 0);
  EXPECT_EQ(root.nextNode(), &root);
  EXPECT_EQ(root.nextNode(&root), nullptr);
  EXPECT_EQ(root.nextLeaf(), &root);
  SortedTreeNodes sorted;
  sorted.set(root);
  EXPECT_EQ(sorted.maxDepth, 1);
  EXPECT_EQ(sorted.nodeCount[0], 0);
  EXPECT_EQ(sorted.nodeCount[1], 1);
  EXPECT_EQ(root.nodeData.nodeIndex, 0);
  OctNode::NeighborKey3 key;
  key.set(0);
  // The 27 pointers are read as one flat run; the node itself is at [1][1][1], which is 9 + 3 + 1
  // = 13.
  const OctNode::Neighbors3& n = key.getNeighbors(&root);
  for (int i = 0; i < 27; i++) EXPECT_EQ((&n.neighbors[0][0][0])[i], i == 13 ? &root : nullptr);
}

TEST(OctNode, FullDepthTwoHas73NodesAnd64Leaves) {
  OctNode root;
  root.setFullDepth(2);
  // The levels hold 1 + 8 + 64 = 73 nodes.
  EXPECT_EQ(root.nodes(), 73);
  EXPECT_EQ(root.leaves(), 64);
  EXPECT_EQ(root.maxDepth(), 2);
  int walked = 0, leaves = 0;
  for (OctNode* n = root.nextNode(); n; n = root.nextNode(n)) walked++;
  for (OctNode* n = root.nextLeaf(); n; n = root.nextLeaf(n)) leaves++;
  EXPECT_EQ(walked, 73);
  EXPECT_EQ(leaves, 64);
}

TEST(OctNode, PackedPositionCentreAndOctant) {
  OctNode node;
  // At depth 2 a node is 1/4 wide and its centre lies at (offset + 0.5) / 4, so offsets 1, 2 and 3
  // give 0.375, 0.625 and 0.875.
  node.depthAndOffsetBits = OctNode::Pack(2, 1, 2, 3);
  Point3D<float> c;
  float w;
  node.centerAndWidth(c, w);
  EXPECT_FLOAT_EQ(w, 0.25f);
  EXPECT_FLOAT_EQ(c[0], 0.375f);
  EXPECT_FLOAT_EQ(c[1], 0.625f);
  EXPECT_FLOAT_EQ(c[2], 0.875f);
  // The first offset is the largest at depth 19, with all nineteen bits set, so any spill between
  // the packed fields would change the depth or another offset.
  node.depthAndOffsetBits = OctNode::Pack(19, (1 << 19) - 1, 12345, 1);
  int d, off[3];
  node.depthAndOffset(d, off);
  EXPECT_EQ(d, 19);
  EXPECT_EQ(off[0], (1 << 19) - 1);
  EXPECT_EQ(off[1], 12345);
  EXPECT_EQ(off[2], 1);
  const Point3D<float> centre(0.5f, 0.5f, 0.5f);
  // A coordinate must exceed the centre to set its bit, so the centre itself falls in octant 0.
  // The next point is above in x and z only, giving 1 + 4 = 5.
  EXPECT_EQ(OctNode::CornerIndex(centre, centre), 0);
  EXPECT_EQ(OctNode::CornerIndex(centre, Point3D<float>(0.6f, 0.4f, 0.7f)), 5);
  // The result has one bit per child: 0 when no child is reached, 255 when all eight are.
  EXPECT_EQ(OctNode::ChildOverlap(100, 0, 0, 3, 1), 0);
  EXPECT_EQ(OctNode::ChildOverlap(0, 0, 0, 3, 1), 255);
}

// A random adaptive tree to the given depth: every node is refined with a
// probability that falls with depth, so that depths mix everywhere.
void growRandomTree(OctNode& root, int maxDepth, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<OctNode*> todo{&root};
  while (!todo.empty()) {
    OctNode* n = todo.back();
    todo.pop_back();
    const int d = n->depth();
    if (d >= maxDepth) continue;
    // Depths 0 and 1 are refined without drawing a number, so the tree has all 64 nodes of depth 2
    // whenever maxDepth allows it. The chance is 0.6 at depths 2 to 4 and 0.3 from depth 5 on.
    if (d < 2 || u(rng) < (d < 5 ? 0.6 : 0.3)) {
      n->initChildren();
      for (int c = 0; c < 8; c++) todo.push_back(&n->children[c]);
    }
  }
}

// Every node by its packed depth and offsets.
std::unordered_map<uint64_t, OctNode*> indexTree(OctNode& root) {
  // The map holds plain pointers into the tree, so it must not outlive the root, and nodes added
  // later are not in it.
  std::unordered_map<uint64_t, OctNode*> index;
  for (OctNode* n = root.nextNode(); n; n = root.nextNode(n)) index[n->depthAndOffsetBits] = n;
  return index;
}

OctNode* lookup(const std::unordered_map<uint64_t, OctNode*>& index, int d, int x, int y, int z) {
  const int r = 1 << d;
  // Offsets outside the cube are turned away before packing, as they have no valid packed form. At
  // depth 2, r is 4 and x may run from 0 to 3. A null result thus means either outside the cube or
  // not refined that far.
  if (x < 0 || y < 0 || z < 0 || x >= r || y >= r || z >= r) return nullptr;
  auto it = index.find(OctNode::Pack(d, x, y, z));
  return it == index.end() ? nullptr : it->second;
}

TEST(NeighborKey, GetNeighborsMatchBruteForceOnRandomTrees) {
  for (unsigned seed : {1u, 2u}) {
    OctNode root;
    growRandomTree(root, 9, seed);
    const auto index = indexTree(root);
    OctNode::NeighborKey3 key;
    key.set(9);
    OctNode::ConstNeighborKey3 constKey;
    constKey.set(9);
    // Every node of the depths below 6 and a sample of the deeper ones, in
    // tree order so that the key's caches are reused as in the solver.
    std::mt19937 pick(seed);
    long long checked = 0;
    for (OctNode* n = root.nextNode(); n; n = root.nextNode(n)) {
      // Shallow nodes skip the draw; from depth 6 on about one node in sixteen is kept.
      if (n->depth() >= 6 && pick() % 16 != 0) continue;
      int d, o[3];
      n->depthAndOffset(d, o);
      // n3 is bound before the 5-wide query on the same key and compared after it, so the second
      // call must not disturb the first result.
      const OctNode::Neighbors3& n3 = key.getNeighbors(n);
      OctNode::Neighbors5 n5;
      key.getNeighbors(n, n5);
      const OctNode::ConstNeighbors3& c3 = constKey.getNeighbors(n);
      for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
          for (int k = 0; k < 5; k++) {
            // The node sits at index 2 of the 5-wide block, hence the shift by 2. Indices 1 to 3
            // are the 3-wide block, whose own centre is index 1.
            const OctNode* expected = lookup(index, d, o[0] + i - 2, o[1] + j - 2, o[2] + k - 2);
            ASSERT_EQ(n5.neighbors[i][j][k], expected) << "seed " << seed << " depth " << d;
            if (i >= 1 && i <= 3 && j >= 1 && j <= 3 && k >= 1 && k <= 3) {
              ASSERT_EQ(n3.neighbors[i - 1][j - 1][k - 1], expected);
              ASSERT_EQ(c3.neighbors[i - 1][j - 1][k - 1], expected);
            }
            checked++;
          }
    }
    // Each visited node adds 125 comparisons, so this asks for more than 800 nodes and guards
    // against a tree too small to prove much.
    EXPECT_GT(checked, 100000);
    EXPECT_EQ(root.maxDepth(), 9);
  }
}

TEST(NeighborKey, SetNeighborsCreatesEveryNeighbourInsideTheCubeAndNothingOutside) {
  OctNode root;
  growRandomTree(root, 9, 3);
  std::vector<OctNode*> leaves;
  // The list is taken before any neighbour is created. A listed node may have gained children by
  // the time it is drawn, or be drawn twice; the checks still hold, as they use only its depth and
  // offsets.
  for (OctNode* n = root.nextLeaf(); n; n = root.nextLeaf(n)) leaves.push_back(n);
  OctNode::NeighborKey3 key;
  key.set(9);
  std::mt19937 rng(5);
  for (int t = 0; t < 300; t++) {
    OctNode* leaf = leaves[rng() % leaves.size()];
    int d, o[3];
    leaf->depthAndOffset(d, o);
    const OctNode::Neighbors3& n3 = key.setNeighbors(leaf);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) {
          const int x = o[0] + i - 1, y = o[1] + j - 1, z = o[2] + k - 1, r = 1 << d;
          const bool inside = x >= 0 && x < r && y >= 0 && y < r && z >= 0 && z < r;
          const OctNode* q = n3.neighbors[i][j][k];
          // The check works both ways: a position inside the cube must have a node, and one
          // outside must stay null.
          ASSERT_EQ(q != nullptr, inside);
          if (q) {
            int qd, qo[3];
            q->depthAndOffset(qd, qo);
            EXPECT_EQ(qd, d);
            EXPECT_EQ(qo[0], x);
            EXPECT_EQ(qo[1], y);
            EXPECT_EQ(qo[2], z);
            // The neighbour hangs in the tree: its ancestors lead to the root.
            const OctNode* a = q;
            while (a->parent) {
              // The distance from the parent's first child is the octant, so 0 to 7 shows that the
              // parent really holds this node.
              const auto c = a - a->parent->children;
              ASSERT_TRUE(c >= 0 && c < 8);
              a = a->parent;
            }
            EXPECT_EQ(a, &root);
          }
        }
  }
}

TEST(NeighborKey, FlaggedSetNeighborsCreatesOnlyTheFlaggedPositions) {
  OctNode root;
  root.setFullDepth(1);
  root.children[0].initChildren();
  OctNode* node = &root.children[0].children[7];  // depth 2, offsets (1, 1, 1)
  bool flags[3][3][3] = {};
  flags[2][1][1] = true;  // +x, inside the sibling at octant 1 of the root
  OctNode::NeighborKey3 key;
  key.set(2);
  const OctNode::Neighbors3& n = key.setNeighbors(node, flags);
  ASSERT_NE(n.neighbors[2][1][1], nullptr);
  // The flagged neighbour has offsets (2, 1, 1), whose parent is octant 1, so that octant must be
  // refined. Octants 2 and 4 hold the +y and +z neighbours, which were not flagged and must not be
  // created.
  EXPECT_NE(root.children[1].children, nullptr);
  EXPECT_EQ(root.children[2].children, nullptr);
  EXPECT_EQ(root.children[4].children, nullptr);
}

TEST(SortedTreeNodes, ListsNodesByDepthBreadthFirstAndNumbersThem) {
  OctNode root;
  growRandomTree(root, 6, 11);
  SortedTreeNodes sorted;
  sorted.set(root);
  // maxDepth in the list counts levels, so it is one more than the depth of the deepest node.
  EXPECT_EQ(sorted.maxDepth, root.maxDepth() + 1);
  EXPECT_EQ(sorted.nodeCount[sorted.maxDepth], root.nodes());
  // Nodes of depth d fill the range from nodeCount[d] up to, not including, nodeCount[d + 1]. A
  // tree full to depth 2 would have the bounds 0, 1, 9 and 73.
  for (int d = 0; d < sorted.maxDepth; d++)
    for (int i = sorted.nodeCount[d]; i < sorted.nodeCount[d + 1]; i++) {
      EXPECT_EQ(sorted.treeNodes[i]->depth(), d);
      EXPECT_EQ(sorted.treeNodes[i]->nodeData.nodeIndex, i);
    }
}

}  // namespace

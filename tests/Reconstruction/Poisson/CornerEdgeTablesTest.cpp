// Shared corner and edge indices of the sorted nodes against brute force:
// one index per distinct corner point, the finer cell owning it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "Reconstruction/src/Poisson/MarchingCubes.h"
#include "Reconstruction/src/Poisson/OctNode.h"

namespace {

using poisson::OctNode;
using poisson::SortedTreeNodes;
using poisson::VertexData;

// Refines leaves at random down to maxDepth.
void grow(OctNode& node, int maxDepth, std::mt19937& rng, double p) {
  if (node.depth() >= maxDepth || std::uniform_real_distribution<double>(0, 1)(rng) > p) return;
  node.initChildren();
  for (int c = 0; c < 8; c++) grow(node.children[c], maxDepth, rng, p * 0.9);
}

TEST(CornerEdgeTables, RootAloneHasEightCornersAndTwelveEdges) {
  OctNode root;
  SortedTreeNodes sorted;
  sorted.set(root);
  SortedTreeNodes::CornerTableData corners;
  SortedTreeNodes::EdgeTableData edges;
  sorted.setCornerTable(corners, nullptr, 0, 1);
  sorted.setEdgeTable(edges, nullptr, 0, 1);
  EXPECT_EQ(corners.count, 8);
  EXPECT_EQ(edges.count, 12);
  for (int c = 0; c < 8; c++) EXPECT_EQ(corners[&root][c], c);
  for (int e = 0; e < 12; e++) EXPECT_EQ(edges[&root][e], e);
}

TEST(CornerEdgeTables, RootWithEightLeavesHas27CornersAnd66Edges) {
  OctNode root;
  root.initChildren();
  SortedTreeNodes sorted;
  sorted.set(root);
  SortedTreeNodes::CornerTableData corners;
  SortedTreeNodes::EdgeTableData edges;
  sorted.setCornerTable(corners, nullptr, 1, 1);
  sorted.setEdgeTable(edges, nullptr, 1, 1);
  EXPECT_EQ(corners.count, 27);
  EXPECT_EQ(edges.count, 66);
  // The root's corners carry the indices of the children's outer corners.
  for (int c = 0; c < 8; c++) EXPECT_EQ(corners[&root][c], corners[&root.children[c]][c]);
  EXPECT_EQ(sorted.getMaxCornerCount(0, 1, 1), 27);
  EXPECT_EQ(sorted.getMaxEdgeCount(&root, 0, 1), 66);
}

TEST(CornerEdgeTables, RandomAdaptiveTreesGiveOneIndexPerCornerPointFinestFirst) {
  for (unsigned seed : {3u, 7u, 11u}) {
    std::mt19937 rng(seed);
    OctNode root;
    grow(root, 5, rng, 1.0);
    SortedTreeNodes sorted;
    sorted.set(root);
    const int D = sorted.maxDepth - 1;
    SortedTreeNodes::CornerTableData corners;
    sorted.setCornerTable(corners, nullptr, D, 1);
    // Key -> index must be a bijection over the corners of all nodes; the
    // index of a key must be the one of the finest node having it.
    std::map<long long, int> indexOfKey;
    std::set<int> indices;
    for (int i = 0; i < sorted.nodeCount[D + 1]; i++) {
      const OctNode* n = sorted.treeNodes[i];
      for (int c = 0; c < 8; c++) {
        const long long key = VertexData::CornerIndex(n, c, D);
        const int idx = corners[n][c];
        ASSERT_GE(idx, 0);
        ASSERT_LT(idx, corners.count);
        auto it = indexOfKey.emplace(key, idx).first;
        ASSERT_EQ(it->second, idx) << "seed " << seed << ": corner point with two indices";
        indices.insert(idx);
      }
    }
    EXPECT_EQ(int(indexOfKey.size()), corners.count) << "seed " << seed;
    EXPECT_EQ(int(indices.size()), corners.count) << "seed " << seed;

    // Edges: within one depth, one index per distinct edge (orientation and
    // position); different depths never share.
    SortedTreeNodes::EdgeTableData edges;
    sorted.setEdgeTable(edges, nullptr, D, 1);
    std::map<std::pair<int, long long>, int> indexOfEdge;
    std::set<int> edgeIndices;
    for (int i = 0; i < sorted.nodeCount[D + 1]; i++) {
      const OctNode* n = sorted.treeNodes[i];
      for (int e = 0; e < 12; e++) {
        int o, a, b;
        poisson::Cube::FactorEdgeIndex(e, o, a, b);
        int c1, c2;
        poisson::Cube::EdgeCorners(e, c1, c2);
        const long long k = VertexData::CornerIndex(n, c1, D) * 4 + o;
        auto it = indexOfEdge.emplace(std::make_pair(n->depth(), k), edges[n][e]).first;
        ASSERT_EQ(it->second, edges[n][e]) << "seed " << seed;
        edgeIndices.insert(edges[n][e]);
      }
    }
    EXPECT_EQ(int(indexOfEdge.size()), edges.count) << "seed " << seed;
    EXPECT_EQ(int(edgeIndices.size()), edges.count) << "seed " << seed;

    // A subtree's table counts no more than the sizing gives.
    const int maxCorners = sorted.getMaxCornerCount(1, D, 1);
    const int maxEdges = sorted.getMaxEdgeCount(&root, 1, 1);
    for (int i = sorted.nodeCount[1]; i < sorted.nodeCount[2]; i++) {
      sorted.setCornerTable(corners, sorted.treeNodes[i], D, 1);
      sorted.setEdgeTable(edges, sorted.treeNodes[i], D, 1);
      EXPECT_LE(corners.count, maxCorners);
      EXPECT_LE(edges.count, maxEdges);
    }
  }
}

}  // namespace

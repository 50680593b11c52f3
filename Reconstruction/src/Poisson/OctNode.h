// Octree node of the Poisson solver, its per-node record, the neighbour caches
// and the depth-sorted node list.
//
// A node of depth d and offsets (ox, oy, oz) is the cell [o/2^d, (o+1)/2^d] of
// the unit cube on each axis; child c = x + 2y + 4z has offsets 2o + (x, y, z).
// Depth and offsets are packed into one 64-bit word (5 bits of depth, 19 bits
// per offset).
//
// With UseAlloc set, children come 8 at a time from the shared NodeAllocator
// and are freed only when the allocator is reset: a solver run resets it when
// it starts and again when it ends, and only one run is active at a time (see
// PoissonReconstruction). Without UseAlloc a node owns its children.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Reconstruction/src/Poisson/Allocator.h"
#include "Reconstruction/src/Poisson/Geometry.h"

namespace poisson {

// Per-node record; the density variant also keeps the splatted sample density.
template <bool OutputDensity>
struct TreeNodeData {
  int nodeIndex = -1;    // position in the sorted node list
  int normalIndex = -1;  // index into the octree's normal list, -1 when none
  float densityWeight = 0;
  float normalLength = 0;
  float constraint = 0;
  float solution = 0;
  int pointIndex = -1;  // index into the octree's screening points, -1 when none
};

class OctNode {
 public:
  uint64_t depthAndOffsetBits = 0;
  OctNode* parent = nullptr;
  OctNode* children = nullptr;
  TreeNodeData<true> nodeData;

  static bool UseAlloc;
  static Allocator<OctNode> NodeAllocator;

  OctNode() = default;
  ~OctNode();
  OctNode(const OctNode&) = delete;
  OctNode& operator=(const OctNode&) = delete;

  // Gives the node 8 children; a failed allocation stops the run.
  bool initChildren();

  int depth() const { return int(depthAndOffsetBits & 31); }
  void depthAndOffset(int& depth, int offset[3]) const;
  void centerAndWidth(Point3D<float>& center, float& width) const;
  // The centre in units of half a cell of depth maxDepth - 1.
  void centerIndex(int maxDepth, int index[3]) const;
  static uint64_t Pack(int depth, int ox, int oy, int oz);

  static int CornerIndex(const Point3D<float>& center, const Point3D<float>& p);
  static int ChildOverlap(int dx, int dy, int dz, int d, int cRadius);

  int nodes() const;
  int leaves() const;
  int maxDepth() const;

  OctNode* nextNode(OctNode* current = nullptr);
  const OctNode* nextNode(const OctNode* current = nullptr) const;
  OctNode* nextLeaf(OctNode* current = nullptr);
  const OctNode* nextLeaf(const OctNode* current = nullptr) const;
  OctNode* nextBranch(OctNode* current);
  const OctNode* nextBranch(const OctNode* current) const;

  void setFullDepth(int levels);

  template <class NodeAdjacencyFunction>
  static void ProcessFixedDepthNodeAdjacentNodes(int dx, int dy, int dz, OctNode* node1, int radius1, OctNode* node2,
                                                 int radius2, int width2, int depth, NodeAdjacencyFunction* F);

  template <class NodeAdjacencyFunction>
  void processNodeFaces(OctNode* node, NodeAdjacencyFunction* F, int c1, int c2, int c3, int c4);

  // Same-depth neighbourhoods: [i][j][k] is the node at offset (i-1, j-1, k-1)
  // (3x3x3) or (i-2, j-2, k-2) (5x5x5) from the centre, null where none exists.
  template <class NodePtr, int W>
  struct NeighborsT {
    NodePtr neighbors[W][W][W];
    NeighborsT() { clear(); }
    void clear() {
      for (int i = 0; i < W; i++)
        for (int j = 0; j < W; j++)
          for (int k = 0; k < W; k++) neighbors[i][j][k] = nullptr;
    }
  };
  using Neighbors3 = NeighborsT<OctNode*, 3>;
  using Neighbors5 = NeighborsT<OctNode*, 5>;
  using ConstNeighbors3 = NeighborsT<const OctNode*, 3>;
  using ConstNeighbors5 = NeighborsT<const OctNode*, 5>;

  // Cache of one 3x3x3 neighbourhood per depth, built from the parent's.
  class NeighborKey3 {
   public:
    int depth = -1;
    Neighbors3* neighbors = nullptr;

    NeighborKey3() = default;
    NeighborKey3(const NeighborKey3&) = delete;
    NeighborKey3& operator=(const NeighborKey3&) = delete;
    ~NeighborKey3() { delete[] neighbors; }

    void set(int depth);
    // Cached neighbourhood of the node, creating no nodes.
    Neighbors3& getNeighbors(OctNode* node);
    // 5x5x5 neighbourhood from the parent's cached one, creating no nodes.
    void getNeighbors(OctNode* node, Neighbors5& neighbors);
    // Neighbourhood with every neighbour inside the cube created.
    Neighbors3& setNeighbors(OctNode* node);
    // As setNeighbors, creating only the flagged positions.
    Neighbors3& setNeighbors(OctNode* node, const bool flags[3][3][3]);
  };

  class ConstNeighborKey3 {
   public:
    int depth = -1;
    ConstNeighbors3* neighbors = nullptr;

    ConstNeighborKey3() = default;
    ConstNeighborKey3(const ConstNeighborKey3&) = delete;
    ConstNeighborKey3& operator=(const ConstNeighborKey3&) = delete;
    ~ConstNeighborKey3() { delete[] neighbors; }

    void set(int depth);
    ConstNeighbors3& getNeighbors(const OctNode* node);
    void getNeighbors(const OctNode* node, ConstNeighbors5& neighbors);
    // As getNeighbors, treating nodes of depth minDepth as having no parent; a
    // shallower node stops the run.
    ConstNeighbors3& getNeighbors(const OctNode* node, int minDepth);
  };
};

template <class NodeAdjacencyFunction>
void OctNode::ProcessFixedDepthNodeAdjacentNodes(int dx, int dy, int dz, OctNode* node1, int radius1, OctNode* node2,
                                                 int radius2, int width2, int depth, NodeAdjacencyFunction* F) {
  const int cWidth = width2 >> 1;
  const int cRadius = radius2 >> 1;
  const int mask = ChildOverlap(dx, dy, dz, radius1 + cRadius, cWidth);
  if (!mask) return;
  const int cx[2] = {dx - cWidth, dx + cWidth}, cy[2] = {dy - cWidth, dy + cWidth}, cz[2] = {dz - cWidth, dz + cWidth};
  const bool atDepth = node2->depth() == depth;
  for (int c = 0; c < 8; c++) {
    if (!(mask & (1 << c))) continue;
    OctNode* child = &node2->children[c];
    const int x = c & 1, y = (c >> 1) & 1, z = (c >> 2) & 1;
    if (atDepth) F->Function(child, node1);
    else if (child->children)
      ProcessFixedDepthNodeAdjacentNodes(cx[x], cy[y], cz[z], node1, radius1, child, cRadius, cWidth, depth, F);
  }
}

template <class NodeAdjacencyFunction>
void OctNode::processNodeFaces(OctNode* node, NodeAdjacencyFunction* F, int c1, int c2, int c3, int c4) {
  const int cs[4] = {c1, c2, c3, c4};
  for (int c : cs) F->Function(&children[c], node);
  for (int c : cs)
    if (children[c].children) children[c].processNodeFaces(node, F, c1, c2, c3, c4);
}

// Rows of the corner and edge tables kept beside the sorted list.
struct CornerIndices {
  int idx[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int& operator[](int i) { return idx[i]; }
  const int& operator[](int i) const { return idx[i]; }
};
struct EdgeIndices {
  int idx[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int& operator[](int i) { return idx[i]; }
  const int& operator[](int i) const { return idx[i]; }
};

// The nodes of the tree by depth, breadth-first: the nodes of depth d are
// treeNodes[nodeCount[d]] to treeNodes[nodeCount[d+1] - 1], and each node's
// nodeIndex is its position.
class SortedTreeNodes {
 public:
  OctNode** treeNodes = nullptr;
  int* nodeCount = nullptr;
  int maxDepth = 0;  // number of levels

  SortedTreeNodes() = default;
  SortedTreeNodes(const SortedTreeNodes&) = delete;
  SortedTreeNodes& operator=(const SortedTreeNodes&) = delete;
  ~SortedTreeNodes();

  void set(OctNode& root);

  template <class Indices>
  struct TableData {
    int count = 0;
    std::vector<Indices> table;
    std::vector<int> offsets;
    Indices& operator[](const OctNode* node) { return table[offsets[node->depth()] + node->nodeData.nodeIndex]; }
    void clear() {
      count = 0;
      table.clear();
      offsets.clear();
    }
  };
  using CornerTableData = TableData<CornerIndices>;
  using EdgeTableData = TableData<EdgeIndices>;

  // One shared index per distinct corner point (edge) of the nodes of the
  // subtree of root (the whole tree when root is null), from the root's depth
  // down to maxDepth. A corner belongs to the first cell, in x + 2y + 4z
  // order, of the cells of its depth around it that are leaves or lie at
  // maxDepth, so finer cells win over coarser ones; an edge belongs to the
  // first of the four cells of its depth around it. Indices follow the order
  // (depth, sorted index, corner or edge) of the owners. The nodes of each
  // depth are taken on the given number of threads (0: one per hardware
  // thread); the tables do not depend on it.
  void setCornerTable(CornerTableData& table, const OctNode* root, int maxDepth, int threads) const;
  void setEdgeTable(EdgeTableData& table, const OctNode* root, int maxDepth, int threads) const;
  // The largest corner (edge) count the tables above give for a root of the
  // given depth.
  int getMaxCornerCount(int depth, int maxDepth, int threads) const;
  int getMaxEdgeCount(const OctNode* root, int depth, int threads) const;

 private:
  // The sorted-index span [first, last] of each depth the table takes, from
  // the first depth on; sets the offsets and returns the number of entries.
  int tableSpans(const OctNode* root, int maxDepth, std::vector<int>& offsets, int& firstDepth,
                 std::vector<std::pair<int, int>>& spans) const;
  // The largest sum, over the cells of the given depth, of owned(key, node,
  // node depth) for the nodes of depths firstDepth to lastDepth in the cell.
  template <class Owned>
  int maxOwnedCount(int depth, int firstDepth, int lastDepth, int keyDepth, int threads, Owned&& owned) const;
};

// Integer keys of the corner points of the octree on the grid of resolution
// 2^(maxDepth + 1): x in bits 0-20, y in bits 21-41, z in bits 42-62.
struct VertexData {
  static long long CornerIndex(const OctNode* node, int corner, int maxDepth, int idx[3]);
  static long long CornerIndex(const OctNode* node, int corner, int maxDepth);
  // Key of edge e of a node, shared by all nodes that have the same finest
  // edge: orientation in bits 0-4, the two fixed coordinates (on the grid of
  // resolution 2^(maxDepth + 1)) in bits 5-24 and 25-44, the edge's index
  // among the segments of its line across depths from bit 45.
  static long long EdgeIndex(const OctNode* node, int edge, int maxDepth);
};

}  // namespace poisson

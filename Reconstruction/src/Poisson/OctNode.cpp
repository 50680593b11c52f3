/*
 * Builds and walks the octree, finds same-depth neighbours and lists the nodes by depth. Nodes
 * grow through initChildren, which derives each child's packed depth and offsets from its
 * parent's. The neighbour keys recurse towards the root, keep one neighbourhood per depth and fill
 * each from the parent's, so set must first size a key for the deepest node it will see.
 * SortedTreeNodes::set takes a snapshot of the finished tree: nodes added later are missing from
 * it until it runs again.
 */
#include "Reconstruction/src/Poisson/OctNode.h"

#include <cstdio>

#include "Reconstruction/src/Poisson/MarchingCubes.h"
#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

// Read when a node dies as well as when it splits, so it must not change while a tree exists;
// otherwise pool memory could reach delete[].
bool OctNode::UseAlloc = false;
Allocator<OctNode> OctNode::NodeAllocator;

namespace {
const uint64_t kDepthMask = 31;
const uint64_t kOffsetMask = (uint64_t(1) << 19) - 1;
// The shifts follow from the field widths: 5, 5 + 19 = 24 and 24 + 19 = 43.
const int kDepthShift = 5, kOffsetShift1 = 24, kOffsetShift2 = 43;
}  // namespace

OctNode::~OctNode() {
  if (!UseAlloc) delete[] children;
  children = nullptr;
}

// Values wider than their field are cut off, so offsets must stay below 2^19. Depth 2 with offsets
// (3, 1, 0) packs to 2 + 3 * 32 + 2^24 = 16777314.
uint64_t OctNode::Pack(int depth, int ox, int oy, int oz) {
  return (uint64_t(depth) & kDepthMask) | ((uint64_t(ox) & kOffsetMask) << kDepthShift) |
         ((uint64_t(oy) & kOffsetMask) << kOffsetShift1) | ((uint64_t(oz) & kOffsetMask) << kOffsetShift2);
}

bool OctNode::initChildren() {
  if (UseAlloc) {
    children = NodeAllocator.newElements(8);
  } else {
    // Splitting a node again discards its old subtree here, so pointers into that subtree die with
    // it.
    delete[] children;
    children = new OctNode[8];
  }
  if (!children) StopRun("[ERROR] Failed to initialize children in OctNode::initChildren\n");
  int d, off[3];
  depthAndOffset(d, off);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++)
      for (int k = 0; k < 2; k++) {
        OctNode& c = children[Cube::CornerIndex(i, j, k)];
        c.parent = this;
        c.children = nullptr;
        // A child doubles the parent's offset and adds its own bit: offset 3 at depth 2, cell
        // [3/4, 1], has an upper child with offset 7 at depth 3, cell [7/8, 1].
        c.depthAndOffsetBits = Pack(d + 1, 2 * off[0] + i, 2 * off[1] + j, 2 * off[2] + k);
      }
  return true;
}

void OctNode::depthAndOffset(int& depth, int offset[3]) const {
  depth = int(depthAndOffsetBits & kDepthMask);
  offset[0] = int((depthAndOffsetBits >> kDepthShift) & kOffsetMask);
  offset[1] = int((depthAndOffsetBits >> kOffsetShift1) & kOffsetMask);
  offset[2] = int((depthAndOffsetBits >> kOffsetShift2) & kOffsetMask);
}

void OctNode::centerAndWidth(Point3D<float>& center, float& width) const {
  int d, off[3];
  depthAndOffset(d, off);
  width = float(1.0 / (1 << d));
  // Depth 2 and offset 3 give 3.5 * 0.25 = 0.875, the middle of [0.75, 1].
  for (int i = 0; i < 3; i++) center[i] = float(off[i] + 0.5) * width;
}

void OctNode::centerIndex(int maxDepth, int index[3]) const {
  int d, off[3];
  depthAndOffset(d, off);
  // The depth must be below maxDepth, or the shift count turns negative. For depth 1, offset 1 and
  // maxDepth 4 the result is 3 << 2 = 12, that is 12/16 = 0.75.
  for (int i = 0; i < 3; i++) index[i] = (2 * off[i] + 1) << (maxDepth - d - 1);
}

// The comparisons are strict, so a point lying on a centre plane goes to the lower child.
int OctNode::CornerIndex(const Point3D<float>& center, const Point3D<float>& p) {
  int c = 0;
  if (p[0] > center[0]) c |= 1;
  if (p[1] > center[1]) c |= 2;
  if (p[2] > center[2]) c |= 4;
  return c;
}

// Bit c is set when, on every axis, delta shifted by -cRadius (lower child) or +cRadius (upper
// child) lies strictly within d of zero. With d = 3, cRadius = 2 and delta 2, the shifted values
// are 0 and 4, so only the lower side passes.
int OctNode::ChildOverlap(int dx, int dy, int dz, int d, int cRadius) {
  const int w1 = d + cRadius, w2 = d - cRadius;
  int test[3][2];
  const int delta[3] = {dx, dy, dz};
  for (int a = 0; a < 3; a++) {
    test[a][0] = (-w2 < delta[a] && delta[a] < w1) ? 1 : 0;
    test[a][1] = (-w1 < delta[a] && delta[a] < w2) ? 1 : 0;
    if (!test[a][0] && !test[a][1]) return 0;
  }
  int mask = 0;
  for (int c = 0; c < 8; c++)
    if (test[0][c & 1] && test[1][(c >> 1) & 1] && test[2][(c >> 2) & 1]) mask |= 1 << c;
  return mask;
}

int OctNode::nodes() const {
  int n = 1;
  if (children)
    for (int i = 0; i < 8; i++) n += children[i].nodes();
  return n;
}

int OctNode::leaves() const {
  if (!children) return 1;
  int n = 0;
  for (int i = 0; i < 8; i++) n += children[i].leaves();
  return n;
}

// Counts levels below this node rather than from the root, so a leaf gives 0 at whatever depth it
// lies.
int OctNode::maxDepth() const {
  if (!children) return 0;
  int m = 0;
  for (int i = 0; i < 8; i++) m = std::max(m, children[i].maxDepth());
  return m + 1;
}

// Next node in preorder after skipping current's subtree. Siblings are contiguous, so the pointer
// difference is the child number; after child 7 the walk climbs, and it ends with null on reaching
// this node or a node without a parent.
const OctNode* OctNode::nextBranch(const OctNode* current) const {
  while (current && current->parent && current != this) {
    const OctNode* first = current->parent->children;
    if (current - first == 7) {
      current = current->parent;
      continue;
    }
    return current + 1;
  }
  return nullptr;
}

OctNode* OctNode::nextBranch(OctNode* current) {
  // The cast of this selects the const overload; without it the call would recurse into itself.
  return const_cast<OctNode*>(static_cast<const OctNode*>(this)->nextBranch(current));
}

const OctNode* OctNode::nextNode(const OctNode* current) const {
  if (!current) return this;
  if (current->children) return current->children;
  return nextBranch(current);
}

OctNode* OctNode::nextNode(OctNode* current) {
  return const_cast<OctNode*>(static_cast<const OctNode*>(this)->nextNode(static_cast<const OctNode*>(current)));
}

// Null starts at this node's first leaf, an inner current yields the first leaf beneath it, and a
// leaf moves on to the next branch before descending.
const OctNode* OctNode::nextLeaf(const OctNode* current) const {
  const OctNode* start;
  if (!current) start = this;
  else if (current->children) start = current;
  else start = nextBranch(current);
  if (!start) return nullptr;
  while (start->children) start = start->children;
  return start;
}

OctNode* OctNode::nextLeaf(OctNode* current) {
  return const_cast<OctNode*>(static_cast<const OctNode*>(this)->nextLeaf(static_cast<const OctNode*>(current)));
}

// The levels count from this node. Existing children are kept, so deeper refinement survives.
void OctNode::setFullDepth(int levels) {
  if (levels <= 0) return;
  if (!children) initChildren();
  for (int i = 0; i < 8; i++) children[i].setFullDepth(levels - 1);
}

// ---- Neighbour keys ---------------------------------------------------------

namespace {

// Along one axis, the same-depth node at offset a from a node with child bit c
// lies at position 2 + c + a in the row of the parent neighbourhood's
// children: child p % 2 of the parent-level neighbour p / 2.
template <class NodePtr, class ParentNeighbors, class Out>
void fillFromParent(const ParentNeighbors& parentNeighbors, int cx, int cy, int cz, int first, int width, Out& out) {
  for (int i = 0; i < width; i++) {
    // For an upper child (cx = 1) and offset +1, px = 4: child 0 of the parent's neighbour 2. Even
    // at width 5 px stays within 0 to 5, so the parent's 3x3x3 block is enough.
    const int px = 2 + cx + i + first;
    for (int j = 0; j < width; j++) {
      const int py = 2 + cy + j + first;
      for (int k = 0; k < width; k++) {
        const int pz = 2 + cz + k + first;
        NodePtr p = parentNeighbors.neighbors[px >> 1][py >> 1][pz >> 1];
        out.neighbors[i][j][k] =
            (p && p->children) ? &p->children[Cube::CornerIndex(px & 1, py & 1, pz & 1)] : nullptr;
      }
    }
  }
}

template <class NodePtr, class N3>
bool anyNull(const N3& n) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++)
        if (!n.neighbors[i][j][k]) return true;
  return false;
}

template <class Node>
void childBits(const Node* node, int& cx, int& cy, int& cz) {
  // The child number comes from the position in the parent's block, so callers must handle the
  // root first.
  Cube::FactorCornerIndex(int(node - node->parent->children), cx, cy, cz);
}

}  // namespace

void OctNode::NeighborKey3::set(int d) {
  delete[] neighbors;
  neighbors = nullptr;
  depth = d;
  if (d < 0) return;
  neighbors = new Neighbors3[d + 1];
}

OctNode::Neighbors3& OctNode::NeighborKey3::getNeighbors(OctNode* node) {
  const int d = node->depth();
  Neighbors3& n = neighbors[d];
  // A hit ends the recursion, which makes visits to siblings cheap. The block is returned as it
  // was built, so nodes created since then may still read as null.
  if (n.neighbors[1][1][1] == node) return n;
  n.clear();
  if (!node->parent) {
    n.neighbors[1][1][1] = node;
    return n;
  }
  Neighbors3& p = getNeighbors(node->parent);
  int cx, cy, cz;
  childBits(node, cx, cy, cz);
  fillFromParent<OctNode*>(p, cx, cy, cz, -1, 3, n);
  return n;
}

void OctNode::NeighborKey3::getNeighbors(OctNode* node, Neighbors5& out) {
  out.clear();
  if (!node) return;
  if (!node->parent) {
    out.neighbors[2][2][2] = node;
    return;
  }
  // Only the ancestors' slots are updated; the 5x5x5 result goes to the caller and is not cached.
  Neighbors3& p = getNeighbors(node->parent);
  int cx, cy, cz;
  childBits(node, cx, cy, cz);
  fillFromParent<OctNode*>(p, cx, cy, cz, -2, 5, out);
}

OctNode::Neighbors3& OctNode::NeighborKey3::setNeighbors(OctNode* node) {
  const int d = node->depth();
  Neighbors3& n = neighbors[d];
  // The centre alone is no proof here, since getNeighbors may have filled this slot without
  // creating nodes. Nodes on the cube's boundary always have gaps and are rebuilt on each call.
  if (n.neighbors[1][1][1] == node && !anyNull<OctNode*>(n)) return n;
  n.clear();
  if (!node->parent) {
    n.neighbors[1][1][1] = node;
    return n;
  }
  Neighbors3& p = setNeighbors(node->parent);
  int cx, cy, cz;
  childBits(node, cx, cy, cz);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) {
        // Two parent positions per axis are touched, so at most 8 nodes are split: a lower child
        // maps to 0, 1, 1 and an upper one to 1, 1, 2. Splitting must precede the fill, which
        // reads the children.
        OctNode* q = p.neighbors[(2 + cx + i - 1) >> 1][(2 + cy + j - 1) >> 1][(2 + cz + k - 1) >> 1];
        if (q && !q->children) q->initChildren();
      }
  fillFromParent<OctNode*>(p, cx, cy, cz, -1, 3, n);
  return n;
}

OctNode::Neighbors3& OctNode::NeighborKey3::setNeighbors(OctNode* node, const bool flags[3][3][3]) {
  const int d = node->depth();
  Neighbors3& n = neighbors[d];
  if (n.neighbors[1][1][1] == node) {
    bool missing = false;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++)
          if (flags[i][j][k] && !n.neighbors[i][j][k]) missing = true;
    if (!missing) return n;
  }
  n.clear();
  if (!node->parent) {
    n.neighbors[1][1][1] = node;
    return n;
  }
  Neighbors3& p = setNeighbors(node->parent, flags);
  int cx, cy, cz;
  childBits(node, cx, cy, cz);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) {
        if (!flags[i][j][k]) continue;
        OctNode* q = p.neighbors[(2 + cx + i - 1) >> 1][(2 + cy + j - 1) >> 1][(2 + cz + k - 1) >> 1];
        // A split makes eight children, so unflagged positions can come into being too. A flagged
        // position stays null where the parent's block has no node.
        if (q && !q->children) q->initChildren();
      }
  fillFromParent<OctNode*>(p, cx, cy, cz, -1, 3, n);
  return n;
}

void OctNode::ConstNeighborKey3::set(int d) {
  delete[] neighbors;
  neighbors = nullptr;
  depth = d;
  if (d < 0) return;
  neighbors = new ConstNeighbors3[d + 1];
}

// Same recursion as the mutable key, and the returned reference is likewise a cache slot that a
// later query at this depth may overwrite.
OctNode::ConstNeighbors3& OctNode::ConstNeighborKey3::getNeighbors(const OctNode* node) {
  const int d = node->depth();
  ConstNeighbors3& n = neighbors[d];
  if (n.neighbors[1][1][1] == node) return n;
  n.clear();
  if (!node->parent) {
    n.neighbors[1][1][1] = node;
    return n;
  }
  ConstNeighbors3& p = getNeighbors(node->parent);
  int cx, cy, cz;
  childBits(node, cx, cy, cz);
  fillFromParent<const OctNode*>(p, cx, cy, cz, -1, 3, n);
  return n;
}

void OctNode::ConstNeighborKey3::getNeighbors(const OctNode* node, ConstNeighbors5& out) {
  out.clear();
  if (!node) return;
  if (!node->parent) {
    out.neighbors[2][2][2] = node;
    return;
  }
  ConstNeighbors3& p = getNeighbors(node->parent);
  int cx, cy, cz;
  childBits(node, cx, cy, cz);
  fillFromParent<const OctNode*>(p, cx, cy, cz, -2, 5, out);
}

// Neighbours outside the ancestor at minDepth come out null. Slots do not record the limit they
// were built with, so use one minDepth per key until set is called again.
OctNode::ConstNeighbors3& OctNode::ConstNeighborKey3::getNeighbors(const OctNode* node, int minDepth) {
  const int d = node->depth();
  if (d < minDepth) StopRun("[ERROR] Node depth lower than min-depth: %d < %d\n", d, minDepth);
  ConstNeighbors3& n = neighbors[d];
  if (n.neighbors[1][1][1] == node) return n;
  n.clear();
  if (d == minDepth) {
    n.neighbors[1][1][1] = node;
    return n;
  }
  ConstNeighbors3& p = getNeighbors(node->parent, minDepth);
  int cx, cy, cz;
  childBits(node, cx, cy, cz);
  fillFromParent<const OctNode*>(p, cx, cy, cz, -1, 3, n);
  return n;
}

// ---- Sorted node list -------------------------------------------------------

SortedTreeNodes::~SortedTreeNodes() {
  delete[] treeNodes;
  delete[] nodeCount;
}

void SortedTreeNodes::set(OctNode& root) {
  delete[] treeNodes;
  delete[] nodeCount;
  // The deepest level number plus one, as the root is a level too; nodeCount therefore has at
  // least two entries.
  maxDepth = root.maxDepth() + 1;
  nodeCount = new int[maxDepth + 1];
  treeNodes = new OctNode*[root.nodes()];
  nodeCount[0] = 0;
  nodeCount[1] = 1;
  treeNodes[0] = &root;
  for (OctNode* n = root.nextNode(); n; n = root.nextNode(n)) n->nodeData.nodeIndex = -1;
  for (int d = 1; d < maxDepth; d++) {
    // The next level's end serves as the write cursor while this level's parents are scanned. A
    // root split once gives nodeCount 0, 1, 9.
    nodeCount[d + 1] = nodeCount[d];
    for (int i = nodeCount[d - 1]; i < nodeCount[d]; i++) {
      OctNode* n = treeNodes[i];
      if (n->children)
        for (int c = 0; c < 8; c++) treeNodes[nodeCount[d + 1]++] = &n->children[c];
    }
  }
  for (int i = 0; i < nodeCount[maxDepth]; i++) treeNodes[i]->nodeData.nodeIndex = i;
}

}  // namespace poisson

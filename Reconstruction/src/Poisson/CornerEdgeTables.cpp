// Shared corner and edge indices of the depth-sorted nodes.
#include <algorithm>
#include <vector>

#include "Reconstruction/src/Poisson/MarchingCubes.h"
#include "Reconstruction/src/Poisson/OctNode.h"
#include "Reconstruction/src/Poisson/Parallel.h"

namespace poisson {

namespace {

// Nodes one thread takes at a time.
constexpr int64_t kNodesPerChunk = 1024;
// Bound of the partial cell counters of a parallel count, over all parts.
constexpr int64_t kMaxPartialCounters = int64_t(1) << 22;

// A neighbour position may be empty and a node may have index -1; both are treated as absent.
bool counts(const OctNode* n) { return n && n->nodeData.nodeIndex != -1; }

int childIndex(const OctNode* node) { return node->parent ? int(node - node->parent->children) : 0; }

// The two fixed axes of an edge of the given orientation, in axis order.
void fixedAxes(int orientation, int& a1, int& a2) {
  a1 = orientation == 0 ? 1 : 0;
  a2 = orientation == 2 ? 1 : 2;
}

// The cell at square corner k = a + 2b around edge (o, i, j) in a 3x3x3 block.
const OctNode* edgeCell(const OctNode::ConstNeighbors3& n, int o, int i, int j, int k) {
  int a1, a2, p[3];
  fixedAxes(o, a1, a2);
  p[o] = 1;
  p[a1] = i + (k & 1);
  p[a2] = j + (k >> 1);
  return n.neighbors[p[0]][p[1]][p[2]];
}

const OctNode* cornerCell(const OctNode::ConstNeighbors3& n, int x, int y, int z, int k) {
  return n.neighbors[x + (k & 1)][y + ((k >> 1) & 1)][z + (k >> 2)];
}

// Whether node (depth d) owns its corner c among the cells of its depth.
bool ownsCorner(const OctNode::ConstNeighbors3& n, int c, int d, int maxDepth) {
  int x, y, z;
  Cube::FactorCornerIndex(c, x, y, z);
  for (int k = 0; k < 8; k++) {
    const OctNode* q = cornerCell(n, x, y, z, k);
    if (!counts(q)) continue;
    // k = 7 - c is the node itself, so an existing cell before it takes the corner: for c = 0 the
    // node comes last, for c = 7 first. A branching cell above maxDepth also rules the node out,
    // because one of its children touches the same corner at a finer depth.
    if (k < 7 - c || (q->children && d < maxDepth)) return false;
  }
  return true;
}

// Whether the node comes first among the existing cells of its depth around edge e. Children play
// no part here, unlike in ownsCorner, so each depth has edges of its own.
bool ownsEdge(const OctNode::ConstNeighbors3& n, int e) {
  int o, i, j;
  Cube::FactorEdgeIndex(e, o, i, j);
  const int self = 3 - (i + 2 * j);
  for (int k = 0; k < self; k++)
    if (counts(edgeCell(n, o, i, j, k))) return false;
  return true;
}

// Replaces the slot numbers stored in the table by dense indices in slot order.
template <class Indices>
void renumber(SortedTreeNodes::TableData<Indices>& table, std::vector<int>& marks, int width) {
  int count = 0;
  // A mark of 1 becomes the next dense index and 0 becomes -1, so 0, 1, 1, 0, 1 turns into -1, 0,
  // 1, -1, 2. The result follows slot order, whatever order the threads set the marks in.
  for (int& m : marks) m = m ? count++ : -1;
  for (Indices& entry : table.table)
    for (int c = 0; c < width; c++)
      if (entry[c] >= 0) entry[c] = marks[size_t(entry[c])];
  table.count = count;
}

}  // namespace

// Lays out the table for the subtree of root, or for the whole tree when root is null, as one span
// of sorted nodes per depth. offsets[d] + nodeIndex is then a node's entry; depths without a span
// keep -1.
int SortedTreeNodes::tableSpans(const OctNode* root, int maxDepth, std::vector<int>& offsets, int& firstDepth,
                                std::vector<std::pair<int, int>>& spans) const {
  offsets.assign(size_t(std::max(this->maxDepth, maxDepth + 1)), -1);
  spans.clear();
  int start, end;
  if (root) {
    firstDepth = root->depth();
    start = end = root->nodeData.nodeIndex;
  } else {
    firstDepth = 0;
    while (firstDepth + 1 < this->maxDepth && nodeCount[firstDepth + 1] == 0) firstDepth++;
    start = 0;
    end = nodeCount[firstDepth + 1] - 1;
  }
  int entries = 0;
  for (int d = firstDepth; d <= maxDepth && start <= end; d++) {
    // The offset may be negative: a root with index 5 gets -5 and entry 0; if its children start
    // at index 20, they get 1 - 20 = -19 and entries 1 to 8.
    offsets[size_t(d)] = entries - start;
    entries += end - start + 1;
    spans.emplace_back(start, end);
    // The span is trimmed to its first and last branching nodes, and the next one reaches from
    // child 0 of the former to child 7 of the latter. This relies on children being sorted in the
    // order of their parents.
    if (d == maxDepth) break;
    while (start <= end && !treeNodes[start]->children) start++;
    while (end >= start && !treeNodes[end]->children) end--;
    if (start > end) break;
    const int nextStart = treeNodes[start]->children[0].nodeData.nodeIndex;
    end = treeNodes[end]->children[7].nodeData.nodeIndex;
    start = nextStart;
  }
  return entries;
}

// Gives the cells that touch a corner one shared index for it. Owners first store slot numbers in
// the entries around the corner, at their own depth and at coarser ones; renumber then makes the
// numbers dense.
void SortedTreeNodes::setCornerTable(CornerTableData& table, const OctNode* root, int maxDepth, int threads) const {
  int firstDepth = 0;
  std::vector<std::pair<int, int>> spans;
  const int entries = tableSpans(root, maxDepth, table.offsets, firstDepth, spans);
  table.table.assign(size_t(entries), CornerIndices());
  std::vector<int> marks(size_t(entries) * 8, 0);
  // Within a depth every owner writes the entries of its own corner only;
  // the depths go in order, so that the finer owners' writes come last.
  for (size_t s = 0; s < spans.size(); s++) {
    const int d = firstDepth + int(s);
    const int first = spans[s].first, count = spans[s].second - first + 1;
    forEachChunk(threads, count, kNodesPerChunk, [&](int64_t, int64_t begin, int64_t end) {
      OctNode::ConstNeighborKey3 key;
      key.set(maxDepth);
      for (int idx = first + int(begin); idx < first + int(end); idx++) {
        const OctNode* node = treeNodes[idx];
        // Corners of a branching node are numbered by finer cells around them, whose climb fills
        // in this node's entries.
        if (node->children && d < maxDepth) continue;
        const OctNode::ConstNeighbors3& n = key.getNeighbors(node, firstDepth);
        for (int c = 0; c < 8; c++) {
          if (!ownsCorner(n, c, d, maxDepth)) continue;
          const int slot = (table.offsets[size_t(d)] + idx) * 8 + c;
          marks[size_t(slot)] = 1;
          int x, y, z;
          Cube::FactorCornerIndex(c, x, y, z);
          const OctNode* current = node;
          for (int dd = d;; dd--) {
            const OctNode::ConstNeighbors3& nn = key.neighbors[dd];
            for (int k = 0; k < 8; k++) {
              const OctNode* q = cornerCell(nn, x, y, z, k);
              // From cell k the shared corner has the opposite number: the node itself, at k = 7 -
              // c, sees it as 7 - k = c.
              if (counts(q)) table[q][7 - k] = slot;
            }
            // Corner c of a node is also corner c of its parent only if the node is child c;
            // otherwise the corner is none of the parent's and the climb ends. It also stops at
            // firstDepth, where the table begins.
            if (dd == firstDepth || !current->parent || childIndex(current) != c) break;
            current = current->parent;
          }
        }
      }
    });
  }
  renumber(table, marks, 8);
}

// Works like setCornerTable without the climb: branching nodes keep their own edges, so an edge
// and its two halves one depth down get three different indices.
void SortedTreeNodes::setEdgeTable(EdgeTableData& table, const OctNode* root, int maxDepth, int threads) const {
  int firstDepth = 0;
  std::vector<std::pair<int, int>> spans;
  const int entries = tableSpans(root, maxDepth, table.offsets, firstDepth, spans);
  table.table.assign(size_t(entries), EdgeIndices());
  std::vector<int> marks(size_t(entries) * 12, 0);
  // Every entry is written once, by the owner of its edge.
  for (size_t s = 0; s < spans.size(); s++) {
    const int d = firstDepth + int(s);
    const int first = spans[s].first, count = spans[s].second - first + 1;
    forEachChunk(threads, count, kNodesPerChunk, [&](int64_t, int64_t begin, int64_t end) {
      OctNode::ConstNeighborKey3 key;
      key.set(maxDepth);
      for (int idx = first + int(begin); idx < first + int(end); idx++) {
        const OctNode* node = treeNodes[idx];
        const OctNode::ConstNeighbors3& n = key.getNeighbors(node, firstDepth);
        for (int e = 0; e < 12; e++) {
          if (!ownsEdge(n, e)) continue;
          const int slot = (table.offsets[size_t(d)] + idx) * 12 + e;
          marks[size_t(slot)] = 1;
          int o, i, j;
          Cube::FactorEdgeIndex(e, o, i, j);
          for (int k = 0; k < 4; k++) {
            const OctNode* q = edgeCell(n, o, i, j, k);
            // Cell k sees the edge on the opposite side along both fixed axes: k = 0 sees it at i
            // = j = 1.
            if (counts(q)) table[q][Cube::EdgeIndex(o, 1 - (k & 1), 1 - (k >> 1))] = slot;
          }
        }
      }
    });
  }
  renumber(table, marks, 12);
}

namespace {

// Flat index of the node's ancestor at the given depth, which must not exceed the node's own. For
// depth 1, a node of depth 3 at (5, 2, 7) shifts by 2 to (1, 0, 1), giving (1 * 2 + 0) * 2 + 1 =
// 5.
size_t cellOf(const OctNode* node, int depth) {
  int d, off[3];
  node->depthAndOffset(d, off);
  const int s = d - depth;
  const size_t r = size_t(1) << depth;
  return (size_t(off[0] >> s) * r + size_t(off[1] >> s)) * r + size_t(off[2] >> s);
}

}  // namespace

template <class Owned>
int SortedTreeNodes::maxOwnedCount(int depth, int firstDepth, int lastDepth, int keyDepth, int threads,
                                   Owned&& owned) const {
  // Integer counts: the partial counters of the parts add up exactly.
  const size_t cells = size_t(1) << (3 * depth);
  std::vector<int> counters(cells, 0);
  for (int d = firstDepth; d <= lastDepth; d++) {
    const int first = nodeCount[d], count = nodeCount[d + 1] - first;
    // Fewer parts for fine cell grids, so that the counters stay small.
    const int byMemory = int(std::max<int64_t>(1, kMaxPartialCounters / int64_t(cells)));
    // With 8^5 = 32768 cells at most 128 parts are allowed, with 8^7 two, and from 8^8 on a single
    // one.
    const int parts = std::min(partCount(threadCount(threads), count, kNodesPerChunk * 16), byMemory);
    std::vector<std::vector<int>> partial(static_cast<size_t>(parts));
    forEachPart(threads, parts, count, [&](int part, int64_t begin, int64_t end) {
      std::vector<int>& into = partial[size_t(part)];
      into.assign(cells, 0);
      OctNode::ConstNeighborKey3 key;
      key.set(keyDepth);
      for (int idx = first + int(begin); idx < first + int(end); idx++) {
        const OctNode* node = treeNodes[idx];
        const int n = owned(key, node, d);
        if (n > 0) into[cellOf(node, depth)] += n;
      }
    });
    for (const std::vector<int>& p : partial)
      for (size_t c = 0; c < cells; c++) counters[c] += p[c];
  }
  return counters.empty() ? 0 : *std::max_element(counters.begin(), counters.end());
}

// Uses the ownership rule of setCornerTable, so a corner shared by cells of several depths counts
// once.
int SortedTreeNodes::getMaxCornerCount(int depth, int maxDepth, int threads) const {
  if (depth < 0 || depth >= this->maxDepth) return 0;
  return maxOwnedCount(depth, depth, std::min(maxDepth, this->maxDepth - 1), maxDepth, threads,
                       [&](OctNode::ConstNeighborKey3& key, const OctNode* node, int d) {
                         if (node->children && d < maxDepth) return 0;
                         const OctNode::ConstNeighbors3& n = key.getNeighbors(node, depth);
                         int owned = 0;
                         for (int c = 0; c < 8; c++) owned += ownsCorner(n, c, d, maxDepth) ? 1 : 0;
                         return owned;
                       });
}

int SortedTreeNodes::getMaxEdgeCount(const OctNode*, int depth, int threads) const {
  if (depth < 0 || depth >= maxDepth) return 0;
  return maxOwnedCount(depth, depth, maxDepth - 1, maxDepth - 1, threads,
                       [&](OctNode::ConstNeighborKey3& key, const OctNode* node, int) {
                         const OctNode::ConstNeighbors3& n = key.getNeighbors(node, depth);
                         int owned = 0;
                         for (int e = 0; e < 12; e++) owned += ownsEdge(n, e) ? 1 : 0;
                         return owned;
                       });
}

// Places the corner on the grid of depth maxDepth + 1, so nodes of different depths that share it
// get the same key. With maxDepth = 3, offset 0 plus 1 at depth 1 gives 1 << 3 = 8, and offset 1
// plus 1 at depth 2 gives 2 << 2 = 8. Each coordinate has 21 bits, enough for maxDepth up to 19.
long long VertexData::CornerIndex(const OctNode* node, int corner, int maxDepth, int idx[3]) {
  int d, off[3], c[3];
  node->depthAndOffset(d, off);
  Cube::FactorCornerIndex(corner, c[0], c[1], c[2]);
  for (int k = 0; k < 3; k++) idx[k] = (off[k] + c[k]) << (maxDepth + 1 - d);
  return static_cast<long long>(uint64_t(idx[0]) | uint64_t(idx[1]) << 21 | uint64_t(idx[2]) << 42);
}

long long VertexData::CornerIndex(const OctNode* node, int corner, int maxDepth) {
  int idx[3];
  return CornerIndex(node, corner, maxDepth, idx);
}

// Packs the orientation, the two fixed coordinates on the same fine grid in 20 bits each, and from
// bit 45 the binary-tree index of the interval along the edge. That index depends on the depth, so
// an edge and its halves differ: depth 2, offset 3 gives 4 + 3 - 1 = 6.
long long VertexData::EdgeIndex(const OctNode* node, int edge, int maxDepth) {
  int d, off[3], o, i, j, a1, a2;
  node->depthAndOffset(d, off);
  Cube::FactorEdgeIndex(edge, o, i, j);
  fixedAxes(o, a1, a2);
  const int s = maxDepth + 1 - d;
  const uint64_t key = uint64_t(o) | uint64_t((off[a1] + i) << s) << 5 | uint64_t((off[a2] + j) << s) << 25 |
                       uint64_t((1 << d) + off[o] - 1) << 45;
  return static_cast<long long>(key);
}

}  // namespace poisson

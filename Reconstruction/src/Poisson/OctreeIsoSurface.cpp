// Iso-surface extraction: corner values and cases of the leaves, one vertex
// per finest crossed edge, and the leaves' iso-polygons.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "Reconstruction/src/Poisson/Factor.h"
#include "Reconstruction/src/Poisson/MarchingCubes.h"
#include "Reconstruction/src/Poisson/MinimalAreaTriangulation.h"
#include "Reconstruction/src/Poisson/Octree.h"
#include "Reconstruction/src/Poisson/Parallel.h"

namespace poisson {

namespace {

using Tree = Octree<2, true>;

// Takes the child's number from its position in the parent's array, so the eight children of a
// node must lie side by side in corner order. The root has no parent and counts as child 0, so a
// caller that needs a real child has to test the parent first.
int childIndex(const OctNode* node) { return node->parent ? int(node - node->parent->children) : 0; }

// Corner evaluations one thread takes at a time.
constexpr int64_t kCornersPerChunk = 2048;

// The marching cubes case is kept in normalIndex, the field that indexes the normals while the
// right-hand sides are built. A case is therefore meaningful only once GetMCIsoTriangles has set
// the field to 0 on the whole tree.
int caseOf(const OctNode* node) { return node->nodeData.normalIndex; }

// Gives the two axes an edge does not run along, in ascending order: orientation 0 gives 1 and 2,
// orientation 1 gives 0 and 2, orientation 2 gives 0 and 1. The edge's i belongs to a1 and its j
// to a2, here and in each caller.
void fixedAxes(int orientation, int& a1, int& a2) {
  a1 = orientation == 0 ? 1 : 0;
  a2 = orientation == 2 ? 1 : 2;
}

// Whether every offset of the node keeps the corner stencils inside the cube.
bool isInteriorCell(const OctNode* node, int boundaryType) {
  int d, off[3];
  node->depthAndOffset(d, off);
  // Keeps the shift below from going negative; at these depths the free-boundary mode has no
  // interior cell anyway.
  if (boundaryType == 0 && d < 2) return false;
  // In the free-boundary mode a quarter of the width is cut off on each side before the margin of
  // two cells. At depth 4 that gives s = 4 and interior offsets 6 to 9; in the other modes depth 4
  // has 2 to 13.
  const int s = boundaryType == 0 ? 1 << (d - 2) : 0;
  for (int a = 0; a < 3; a++)
    if (off[a] < s + 2 || off[a] >= (1 << d) - 2 - s) return false;
  return true;
}

// Steps from the centre (1, 1, 1) of the 3x3x3 neighbourhood one cell along the face's axis, to 0
// on the low side and 2 on the high side. The result is null where the neighbourhood has no node,
// so callers test it.
const OctNode* faceNeighbor(const OctNode::ConstNeighbors3& n, int f) {
  int axis, side;
  Cube::FactorFaceIndex(f, axis, side);
  int p[3] = {1, 1, 1};
  p[axis] = side ? 2 : 0;
  return n.neighbors[p[0]][p[1]][p[2]];
}

// Whether the side from edge a to edge b of a case's triangles is a diagonal
// inside the iso-polygon: the triangle on its other side runs it from b to a.
// Such a side can join two edges of one face without being an iso-line on it.
bool isInnerSide(const int* tri, int count, int a, int b) {
  // The triangles of a case share one winding, so a diagonal between two of them is run once in
  // each direction. With triangles (0,1,2) and (0,2,3) the side 2 to 0 is found again as 0 to 2
  // and is inner, while 0 to 1 has no reverse and is part of the outline.
  for (int t = 0; t < count; t++)
    for (int k = 0; k < 3; k++)
      if (tri[3 * t + k] == b && tri[3 * t + (k + 1) % 3] == a) return true;
  return false;
}

using BalanceMap = std::unordered_map<long long, std::pair<Tree::RootInfo, int>>;

// Adds delta to the count of a vertex, +1 where a segment starts and -1 where one ends. A vertex
// of a closed outline comes out at 0; any other value marks a gap. The first RootInfo met under a
// key is the one kept, and later ones with the same key change only the count.
void addBalance(BalanceMap& map, const Tree::RootInfo& ri, int delta) {
  auto it = map.find(ri.key);
  if (it == map.end()) it = map.emplace(ri.key, std::make_pair(ri, 0)).first;
  it->second.second += delta;
}

// Visits the descendants of a finer face neighbour that touch the shared
// face and collects their iso-segments on it, reversed.
struct FaceEdgesFunction {
  // The shared face as the finer nodes number it, which is the opposite of its number in the
  // coarse leaf.
  int faceIndex = 0;
  // Depth passed on to GetRootIndex; it has to equal the one used for the leaf's own edges, or the
  // same crossing would get two different keys.
  int lookupDepth = 0;
  // This pointer and the next two are borrowed from GetMCIsoEdges and must be set before the walk
  // starts.
  std::vector<Tree::IsoEdge>* isoEdges = nullptr;
  BalanceMap* vertexBalance = nullptr;
  OctNode::ConstNeighborKey3* neighborKey = nullptr;

  // Only leaves with a crossing add anything; a node with children is passed over because its own
  // leaves are visited in their turn.
  void Function(const OctNode* node, const OctNode*) {
    if (node->children || !MarchingCubes::HasRoots(caseOf(node))) return;
    int tri[16];
    const int count = MarchingCubes::AddTriangleIndices(caseOf(node), tri);
    for (int t = 0; t < count; t++)
      for (int k = 0; k < 3; k++) {
        const int e1 = tri[3 * t + k], e2 = tri[3 * t + (k + 1) % 3];
        // Keeps a triangle side only if both of its edges lie on the shared face and it belongs to
        // the outline. Without the second test a diagonal that happens to join two edges of that
        // face would enter as a false segment.
        if (Cube::FaceAdjacentToEdges(e1, e2) != faceIndex || isInnerSide(tri, count, e1, e2)) continue;
        Tree::RootInfo r1, r2;
        if (Tree::GetRootIndex(node, e1, lookupDepth, *neighborKey, r1) &&
            Tree::GetRootIndex(node, e2, lookupDepth, *neighborKey, r2)) {
          // The finer leaf sees the shared face from the other side, so its segment runs against
          // the direction the coarse leaf needs. It is stored from r2 to r1, and the balance
          // follows the stored direction: r2 starts it, r1 ends it.
          isoEdges->emplace_back(r2, r1);
          addBalance(*vertexBalance, r1, -1);
          addBalance(*vertexBalance, r2, 1);
        } else {
          std::fprintf(stderr, "Bad Edge 1: %lld %lld\n", r1.key, r2.key);
        }
      }
  }
  // Adapter for the node walk, which passes mutable nodes.
  void Function(OctNode* node, OctNode* other) {
    Function(static_cast<const OctNode*>(node), static_cast<const OctNode*>(other));
  }
};

}  // namespace

// Tells whether a cell edge lies on the surface of a block of depth b. It does so when, on at
// least one of the two axes across the edge, the edge's line falls on a multiple of the block's
// width in cells.
bool Tree::IsBoundaryEdge(const OctNode* node, int orientation, int i, int j, int b) {
  // A negative block depth means there are no blocks, so no edge is on a boundary.
  if (b < 0) return false;
  int d, off[3];
  node->depthAndOffset(d, off);
  // A cell as large as a block or larger has its edges on block boundaries by itself, and the
  // shift below needs d > b.
  if (d <= b) return true;
  // Cells of this depth along one block side. With d = 5 and b = 3 there are 4: a cell at offset 7
  // with i = 1 has its edge at 8, a multiple of 4 and so on the boundary, while i = 0 gives 7,
  // which is not.
  const int m = 1 << (d - b);
  int a1, a2;
  fixedAxes(orientation, a1, a2);
  return (off[a1] + i) % m == 0 || (off[a2] + j) % m == 0;
}

bool Tree::IsBoundaryEdge(const OctNode* node, int edgeIndex, int b) {
  int o, i, j;
  Cube::FactorEdgeIndex(edgeIndex, o, i, j);
  return IsBoundaryEdge(node, o, i, j, b);
}

// Both passes go from the deepest leaves to the coarser ones. A coarse leaf takes its crossings
// and segments from finer neighbours, so their cases, and the corner bits passed up to their
// ancestors, must be set before it is reached.
void Tree::GetMCIsoTriangles(float isoValue, int subdivisionDepth, CoredMeshData* mesh, int, int nonLinearFit,
                             bool addBarycenter, bool polygonMesh) {
  IsoContext ctx;
  ctx.isoValue = isoValue;
  ctx.nonLinearFit = nonLinearFit != 0;
  // The depth at which edge and corner keys are formed. The same value must serve both passes,
  // since keys made in the fine pass are looked up again in the coarse one.
  ctx.maxDepth = bsplineData.depth;
  bsplineData.setCornerEvaluator(cornerEvaluator, 0, derivativeSmoothWidth, boundaryType == 0);
  ctx.blockDepth = refineBoundary(subdivisionDepth);
  // Leaves deeper than b are handled block by block in the fine pass, and leaves at b or above in
  // the coarse pass, so each leaf is taken once.
  const int b = ctx.blockDepth;
  // The deepest depth in use. The nodes of depth d stand in treeNodes from nodeCount[d] up to, but
  // not including, nodeCount[d + 1].
  const int D = sortedNodes.maxDepth - 1;

  const std::vector<float> met = CoarserSolution();
  // The context only borrows this array, so the vector has to live until both passes are done.
  ctx.metSolution = met.data();
  // Ancestors collect their corner bits by OR, so they must start from 0. An old normal index left
  // here would show as corners that were never set, and a -1 as all of them.
  for (int i = 0; i < sortedNodes.nodeCount[D + 1]; i++) sortedNodes.treeNodes[i]->nodeData.normalIndex = 0;

  RootData fine, coarse;
  // Values and gradients at the ends of block boundary edges, by corner key. Both passes point to
  // this one map, so an end point computed for one block is taken over unchanged by its neighbours
  // and by the coarse cells, and the vertex of a shared edge is placed from the same numbers.
  std::unordered_map<long long, CornerData> boundaryCorners;
  fine.boundaryCornerData = &boundaryCorners;
  // The buffers are sized once for the largest block and used again for each one; a block resets
  // only the flags its own tables cover.
  const int maxCorners = sortedNodes.getMaxCornerCount(b, D, threads);
  const int maxEdges = sortedNodes.getMaxEdgeCount(&tree, b, threads);
  fine.cornerValue.assign(size_t(maxCorners), 0.f);
  fine.cornerGradient.assign(size_t(maxCorners), Point3D<float>());
  fine.cornerValueKnown.assign(size_t(maxCorners), 0);
  fine.cornerGradientKnown.assign(size_t(maxCorners), 0);
  // A filled interiorRootIndex also tells SetMCRootPositions that vertices off the block boundary
  // go out of core. The coarse data leaves it empty, and thereby sends its vertices in core.
  fine.interiorRootIndex.assign(size_t(maxEdges), -1);
  fine.edgeRootKnown.assign(size_t(maxEdges), 0);
  // Built without a block and down to depth b only, so it covers the corners of the coarse cells
  // across the whole tree.
  sortedNodes.setCornerTable(coarse.cornerTable, nullptr, b, threads);
  const size_t coarseCorners = size_t(coarse.cornerTable.count);
  coarse.cornerValue.assign(coarseCorners, 0.f);
  coarse.cornerGradient.assign(coarseCorners, Point3D<float>());
  coarse.cornerValueKnown.assign(coarseCorners, 0);
  coarse.cornerGradientKnown.assign(coarseCorners, 0);

  ctx.key.set(D);
  ctx.valueStencils.resize(size_t(D + 1));
  ctx.normalStencils.resize(size_t(D + 1));
  // One set of stencils per depth, indexed by the depth itself; the entries below minDepth stay as
  // they were constructed.
  for (int d = std::max(0, minDepth); d <= D; d++) {
    SetCornerEvaluationStencil(cornerEvaluator, d, ctx.valueStencils[size_t(d)].stencil);
    SetCornerEvaluationStencils(cornerEvaluator, d, ctx.valueStencils[size_t(d)].stencils);
    SetCornerNormalEvaluationStencil(cornerEvaluator, d, ctx.normalStencils[size_t(d)].stencil);
    SetCornerNormalEvaluationStencils(cornerEvaluator, d, ctx.normalStencils[size_t(d)].stencils);
  }
  MemoryUsage();

  // Fine pass, one block (a node of the block depth with children) at a time.
  std::vector<std::vector<const OctNode*>> leavesByDepth(size_t(D + 1));
  std::vector<PlyValueVertex<float>> barycenters;
  for (int r = sortedNodes.nodeCount[b]; r < sortedNodes.nodeCount[b + 1]; r++) {
    const OctNode* block = sortedNodes.treeNodes[r];
    // A block node without children is a leaf itself and is left to the coarse pass.
    if (!block->children) continue;
    sortedNodes.setCornerTable(fine.cornerTable, block, D, threads);
    sortedNodes.setEdgeTable(fine.edgeTable, block, D, threads);
    std::fill(fine.cornerValueKnown.begin(), fine.cornerValueKnown.begin() + fine.cornerTable.count, 0);
    std::fill(fine.cornerGradientKnown.begin(), fine.cornerGradientKnown.begin() + fine.cornerTable.count, 0);
    // interiorRootIndex is not reset and may still hold indices of an earlier block, so a slot
    // counts only while its flag here is set.
    std::fill(fine.edgeRootKnown.begin(), fine.edgeRootKnown.begin() + fine.edgeTable.count, 0);
    // Copies of this block's out-of-core points, in the order they were added. They are what
    // AddTriangles reads positions from, as the mesh is only written to for such points.
    std::vector<PlyValueVertex<float>> interior;
    // Number of out-of-core points before this block. It turns a mesh index into a place in
    // interior: with an offset of 500, point 503 is interior[3]. This holds only while each point
    // added to the mesh is also appended to interior in the same order.
    const int offset = mesh->outOfCorePointCount();
    for (auto& list : leavesByDepth) list.clear();
    for (const OctNode* leaf = block->nextLeaf(); leaf; leaf = block->nextLeaf(leaf))
      if (leaf->nodeData.nodeIndex != -1) leavesByDepth[size_t(leaf->depth())].push_back(leaf);
    int bd, boff[3];
    block->depthAndOffset(bd, boff);
    // Finest depth first, and within a depth the corner values, then cases and vertices, then
    // polygons. Leaves at depth b itself are not reached from here.
    for (int d = D; d > b; d--) {
      const int m = 1 << (d - b);
      SetIsoCornerValues(ctx, leavesByDepth[size_t(d)], fine);
      for (const OctNode* leaf : leavesByDepth[size_t(d)]) {
        SetIsoCorners(ctx, leaf, fine);
        int ld, off[3];
        leaf->depthAndOffset(ld, off);
        // Looks for leaves that sit in a corner of the block: on each axis the offset within the
        // block must be the first or the last. With m = 4, offsets (4, 7, 4) leave (0, 3, 0), a
        // corner leaf with c = 2, while a remainder of 1 or 2 rules the leaf out. Bit a of c is
        // set on the high side.
        bool atCorner = true;
        int c = 0;
        for (int a = 0; a < 3; a++) {
          const int rem = off[a] % m;
          if (rem != 0 && rem != m - 1) atCorner = false;
          if (rem != 0) c |= 1 << a;
        }
        if (atCorner) {
          const int fi = fine.cornerTable[leaf][c], ci = coarse.cornerTable[block][c];
          // The block's corner is also a corner of the coarse cells around it. Handing over the
          // value and marking it known makes the coarse pass use the same number, so the two
          // passes agree on which side of the iso value the corner lies.
          coarse.cornerValue[size_t(ci)] = fine.cornerValue[size_t(fi)];
          coarse.cornerValueKnown[size_t(ci)] = 1;
        }
        if (boundaryType != 0 || _IsInset(leaf)) SetMCRootPositions(ctx, leaf, fine, &interior, mesh);
      }
      // The polygons wait until the vertices of the whole depth exist. Barycenters made meanwhile
      // are gathered apart, because interior is being read at that time.
      barycenters.clear();
      for (const OctNode* leaf : leavesByDepth[size_t(d)])
        if (boundaryType != 0 || _IsInset(leaf))
          GetMCIsoTriangles(ctx, leaf, mesh, fine, &interior, offset, polygonMesh,
                            addBarycenter ? &barycenters : nullptr);
      // AddTriangles has already given these points their mesh indices, so they must enter
      // interior before the next depth adds vertices; otherwise the offset arithmetic would point
      // to the wrong positions.
      interior.insert(interior.end(), barycenters.begin(), barycenters.end());
    }
  }
  MemoryUsage();

  // Coarse pass over the cells at and above the block depth.
  coarse.boundaryRootIndex = fine.boundaryRootIndex;
  // The boundary vertices found so far and the shared corner data pass to the coarse pass, so a
  // vertex on a block's surface is looked up and not made a second time.
  coarse.boundaryCornerData = &boundaryCorners;
  // Lets go of the block buffers before the coarse pass. It has to follow the copy of
  // boundaryRootIndex, which it empties.
  fine = RootData();
  for (int d = b; d >= 0; d--) {
    for (int i = sortedNodes.nodeCount[d]; i < sortedNodes.nodeCount[d + 1]; i++) {
      const OctNode* node = sortedNodes.treeNodes[i];
      if (node->children) continue;
      SetIsoCorners(ctx, node, coarse);
      if (boundaryType != 0 || _IsInset(node)) {
        IsoContext& c = ctx;
        const int savedBlock = c.blockDepth;
        // With depth 0 as the block, only the faces of the whole cube count as block faces.
        // GetMCIsoEdges then walks into the finer blocks next to a coarse cell and takes their
        // segments, which the real block depth would stop it from doing.
        c.blockDepth = 0;
        // No list of interior vertices is needed here: with interiorRootIndex empty, the vertices
        // made in this pass go into the in-core points, which AddTriangles can read directly.
        SetMCRootPositions(c, node, coarse, nullptr, mesh);
        barycenters.clear();
        GetMCIsoTriangles(c, node, mesh, coarse, nullptr, 0, polygonMesh, addBarycenter ? &barycenters : nullptr);
        c.blockDepth = savedBlock;
      }
    }
  }
  MemoryUsage();
}

// Claims the unknown corners in one thread, then evaluates them on several. A corner enters the
// list once, so no two threads write the same value.
void Tree::SetIsoCornerValues(const IsoContext& ctx, const std::vector<const OctNode*>& leaves, RootData& rd) const {
  // The corners still unknown, each taken by the first leaf that meets it,
  // the leaf whose evaluation the corner keeps in the one-by-one walk.
  std::vector<std::pair<const OctNode*, int>> corners;
  for (const OctNode* leaf : leaves)
    for (int c = 0; c < 8; c++) {
      const size_t k = size_t(rd.cornerTable[leaf][c]);
      if (rd.cornerValueKnown[k]) continue;
      // The flag is set on claiming, before the value exists. Nothing may read the values of these
      // corners until this method has returned.
      rd.cornerValueKnown[k] = 1;
      corners.emplace_back(leaf, c);
    }
  forEachChunk(threads, int64_t(corners.size()), kCornersPerChunk, [&](int64_t, int64_t begin, int64_t end) {
    // The key caches the neighbourhoods of the node it was last asked for, so each chunk needs one
    // of its own.
    OctNode::ConstNeighborKey3 key;
    key.set(sortedNodes.maxDepth - 1);
    for (int64_t i = begin; i < end; i++) {
      const OctNode* leaf = corners[size_t(i)].first;
      const int c = corners[size_t(i)].second;
      if (leaf->parent) key.getNeighbors(leaf->parent);
      key.getNeighbors(leaf);
      const CornerValueStencil& st = ctx.valueStencils[size_t(leaf->depth())];
      rd.cornerValue[size_t(rd.cornerTable[leaf][c])] =
          getCornerValue(key, leaf, c, ctx.metSolution, cornerEvaluator, st.stencil[c], st.stencils[c],
                         isInteriorCell(leaf, boundaryType));
    }
  });
}

// Fixes the marching cubes case of one leaf and passes its corner up to its ancestors. In the fine
// pass the corners are normally known already from SetIsoCornerValues; in the coarse pass those
// not handed over by the blocks are evaluated here, one at a time.
void Tree::SetIsoCorners(IsoContext& ctx, const OctNode* leaf, RootData& rd) const {
  const int d = leaf->depth();
  const bool interior = isInteriorCell(leaf, boundaryType);
  // Refresh the cached ancestors: the corner evaluation reads the parent's
  // neighbourhood from the key directly.
  if (leaf->parent) ctx.key.getNeighbors(leaf->parent);
  ctx.key.getNeighbors(leaf);
  float values[8];
  const CornerValueStencil& st = ctx.valueStencils[size_t(d)];
  for (int c = 0; c < 8; c++) {
    const size_t k = size_t(rd.cornerTable[leaf][c]);
    if (!rd.cornerValueKnown[k]) {
      rd.cornerValue[k] = getCornerValue(ctx.key, leaf, c, ctx.metSolution, cornerEvaluator, st.stencil[c],
                                         st.stencils[c], interior);
      rd.cornerValueKnown[k] = 1;
    }
    values[c] = rd.cornerValue[k];
  }
  const int mcIndex = MarchingCubes::GetIndex(values, ctx.isoValue);
  OctNode* node = const_cast<OctNode*>(leaf);
  node->nodeData.normalIndex = mcIndex;
  // Child c touches its parent in the parent's corner c, so this one corner of the leaf is also a
  // corner of the parent. The case numbers corners in an order of its own, hence the mapping of
  // the bit.
  const int c = childIndex(leaf);
  const int bit = 1 << MarchingCubes::cornerMap[c];
  if (!leaf->parent || !(mcIndex & bit)) return;
  OctNode* p = node->parent;
  p->nodeData.normalIndex |= bit;
  // The corner stays shared for as long as each node on the way up is child c of its parent. If
  // the leaf and its parent are both child 5 and the grandparent is child 2, the bit reaches the
  // parent and the grandparent and stops there. GetRootIndex and GetRootPair rely on these
  // ancestor cases.
  while (p->parent && childIndex(p) == c && p->parent->depth() >= minDepth) {
    p = p->parent;
    p->nodeData.normalIndex |= bit;
  }
}

// Makes the vertices still missing on the leaf's twelve edges and returns how many it added. The
// context's key and the corner values of the leaf must be in place, so SetIsoCorners comes first.
int Tree::SetMCRootPositions(IsoContext& ctx, const OctNode* leaf, RootData& rd,
                             std::vector<PlyValueVertex<float>>* interiorVertices, CoredMeshData* mesh) {
  if (!MarchingCubes::HasRoots(caseOf(leaf))) return 0;
  int added = 0;
  for (int o = 0; o < 3; o++)
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) {
        const int e = Cube::EdgeIndex(o, i, j);
        RootInfo ri;
        if (!GetRootIndex(leaf, e, ctx.maxDepth, ctx.key, ri)) continue;
        PlyValueVertex<float> vertex;
        // Vertices on block boundaries are met again from other blocks and from the coarse pass,
        // so they stay in core and are found by key. The others concern one block only and go out
        // of core, found by their slot in the edge table.
        if (rd.interiorRootIndex.empty() || IsBoundaryEdge(leaf, o, i, j, ctx.blockDepth)) {
          if (rd.boundaryRootIndex.count(ri.key)) continue;
          if (!GetRoot(ctx, ri, vertex, rd)) continue;
          // Takes the point from the unit cube of the tree back to the coordinates of the input.
          vertex.point = vertex.point * scale + center;
          rd.boundaryRootIndex[ri.key] = int(mesh->inCorePoints.size());
          mesh->inCorePoints.push_back(vertex);
          added++;
        } else {
          // The slot belongs to the finest cell found for the crossing, not to this leaf, so
          // leaves of different size around one edge meet in the same slot.
          const size_t k = size_t(rd.edgeTable[ri.node][ri.edgeIndex]);
          if (rd.edgeRootKnown[k]) continue;
          if (!GetRoot(ctx, ri, vertex, rd)) continue;
          vertex.point = vertex.point * scale + center;
          rd.interiorRootIndex[k] = mesh->addOutOfCorePoint_s(vertex);
          // Appended directly after the mesh got the point, which keeps the copy in step with the
          // mesh's numbering.
          if (interiorVertices) interiorVertices->push_back(vertex);
          rd.edgeRootKnown[k] = 1;
          added++;
        }
      }
  return added;
}

// Finds the finest cell edge that holds the crossing of edge e and fills ri with it. Returns 0,
// with ri not filled by this call, if the node's case has no crossing there. Leaves of different
// size around an edge reach the same finest cell edge, and thus one vertex.
int Tree::GetRootIndex(const OctNode* node, int e, int maxDepth, OctNode::ConstNeighborKey3& key, RootInfo& ri) {
  if (node->nodeData.nodeIndex == -1) std::fprintf(stderr, "[WARNING] Called GetRootIndex with bad node\n");
  if (!(MarchingCubes::edgeMask[caseOf(node)] & (1 << e))) return 0;
  const OctNode* cell = node;
  int edge = e;
  if (node->depth() < maxDepth && !node->children) {
    const OctNode::ConstNeighbors3& n = key.getNeighbors(node);
    int f1, f2, o, i, j, a1, a2;
    Cube::FacesAdjacentToEdge(e, f1, f2);
    Cube::FactorEdgeIndex(e, o, i, j);
    fixedAxes(o, a1, a2);
    int p[3];
    // The neighbour diagonally across the edge: on the axis along the edge it keeps position 1, on
    // the other two it goes to 0 or 2 according to the side the edge is on.
    p[o] = 1, p[a1] = 2 * i, p[a2] = 2 * j;
    const OctNode* candidates[3] = {faceNeighbor(n, f1), faceNeighbor(n, f2), n.neighbors[p[0]][p[1]][p[2]]};
    // Each neighbour numbers the same edge differently, so the index is reflected along with the
    // step into the neighbour.
    const int edges[3] = {Cube::FaceReflectEdgeIndex(e, f1), Cube::FaceReflectEdgeIndex(e, f2),
                          Cube::EdgeReflectEdgeIndex(e)};
    for (int k = 0; k < 3; k++) {
      const OctNode* q = candidates[k];
      // The first neighbour with children replaces the leaf, as its half edges lie on this same
      // edge at a finer scale. The node pointers were read out beforehand, since the recursion
      // below may refill the key.
      if (q && q->nodeData.nodeIndex != -1 && q->children) {
        cell = q;
        edge = edges[k];
        break;
      }
    }
  }
  if (cell->children) {
    int c1, c2;
    // The two children at the ends of the edge hold its halves. If the values at the ends lie on
    // different sides of the iso value, one of the halves has to cross as well; the half at c1 is
    // tried first and the first hit is taken.
    Cube::EdgeCorners(edge, c1, c2);
    if (GetRootIndex(&cell->children[c1], edge, maxDepth, key, ri)) return 1;
    if (GetRootIndex(&cell->children[c2], edge, maxDepth, key, ri)) return 1;
    int d1, o1[3], d2, o2[3];
    node->depthAndOffset(d1, o1);
    cell->depthAndOffset(d2, o2);
    std::fprintf(stderr,
                 "[WARNING] Couldn't find root index with either child [%d] (%d %d %d) -> [%d] (%d %d %d) (%d %d)\n",
                 d1, o1[0], o1[1], o1[2], d2, o2[0], o2[1], o2[2], node->children ? 1 : 0, cell->children ? 1 : 0);
    std::printf("\t");
    for (int k = 0; k < 8; k++) std::printf("%d", (caseOf(node) >> k) & 1);
    std::printf("\t");
    for (int k = 0; k < 8; k++) std::printf("%d", (caseOf(cell) >> k) & 1);
    std::printf("\n");
    return 0;
  }
  ri.node = cell;
  ri.edgeIndex = edge;
  // Formed from the finest cell edge at a common depth; the vertex lookups, the balance and the
  // loops compare crossings by this key alone.
  ri.key = VertexData::EdgeIndex(cell, edge, maxDepth);
  return 1;
}

// Places the vertex of one crossing: gathers value and gradient at both ends of the edge, finds
// where the iso value is reached between them, and adds the sampling depth there. Returns 0 if the
// cell's case has no crossing on the edge.
int Tree::GetRoot(IsoContext& ctx, const RootInfo& ri, PlyValueVertex<float>& vertex, RootData& rd) {
  const OctNode* node = ri.node;
  const int mcIndex = caseOf(node);
  if (!MarchingCubes::HasRoots(mcIndex) || !MarchingCubes::HasEdgeRoots(mcIndex, ri.edgeIndex)) return 0;
  int c[2];
  Cube::EdgeCorners(ri.edgeIndex, c[0], c[1]);
  const bool boundary = IsBoundaryEdge(node, ri.edgeIndex, ctx.blockDepth);
  float x[2];
  Point3D<float> g[2];
  bool known[2] = {false, false};
  long long keys[2];
  for (int k = 0; k < 2; k++) {
    keys[k] = VertexData::CornerIndex(node, c[k], ctx.maxDepth);
    const size_t idx = size_t(rd.cornerTable[node][c[k]]);
    x[k] = rd.cornerValue[idx];
    if (!boundary) {
      if (rd.cornerGradientKnown[idx]) g[k] = rd.cornerGradient[idx], known[k] = true;
    } else {
      auto it = rd.boundaryCornerData->find(keys[k]);
      // On a block boundary the shared value replaces the local one together with the gradient, so
      // that both sides of the boundary compute the same position.
      if (it != rd.boundaryCornerData->end()) x[k] = it->second.first, g[k] = it->second.second, known[k] = true;
    }
  }
  // Gradients are evaluated only when a crossing needs them, and the 5x5x5 neighbourhoods are
  // built only if at least one end is missing.
  if (!known[0] || !known[1]) {
    OctNode::ConstNeighbors5 n5, p5;
    ctx.key.getNeighbors(node, n5);
    if (node->parent) ctx.key.getNeighbors(node->parent, p5);
    const bool interior = isInteriorCell(node, boundaryType);
    const CornerNormalStencil& st = ctx.normalStencils[size_t(node->depth())];
    for (int k = 0; k < 2; k++) {
      if (known[k]) continue;
      g[k] = getCornerNormal(n5, p5, node, c[k], ctx.metSolution, cornerEvaluator, st.stencil[c[k]],
                             st.stencils[c[k]], interior);
      if (!boundary) {
        const size_t idx = size_t(rd.cornerTable[node][c[k]]);
        rd.cornerGradient[idx] = g[k];
        rd.cornerGradientKnown[idx] = 1;
      } else {
        (*rd.boundaryCornerData)[keys[k]] = CornerData(x[k], g[k]);
      }
    }
  }
  Point3D<float> centre;
  float w;
  node->centerAndWidth(centre, w);
  // Turns the slope per unit of the cube into the change over the whole edge, to match t running
  // from 0 to 1. With w = 0.25, a slope of 4 becomes 1.
  g[0] *= w;
  g[1] *= w;
  int o, i, j, a1, a2;
  Cube::FactorEdgeIndex(ri.edgeIndex, o, i, j);
  fixedAxes(o, a1, a2);
  Point3D<float> position;
  position[a1] = centre[a1] - w / 2 + w * float(i);
  position[a2] = centre[a2] - w / 2 + w * float(j);

  const double iso = ctx.isoValue;
  const double x0 = x[0], x1 = x[1];
  double dx0 = g[0][o], dx1 = g[1][o];
  // Linear estimate, kept if the fit below finds nothing usable. Values 1 and 3 with an iso value
  // of 1.5 give -0.5 / -2 = 0.25.
  const double linear = (x0 - iso) / (x0 - x1);
  float t = float(linear);
  if (ctx.nonLinearFit && dx0 + dx1 != 0) {
    // Scales the slopes so that their mean equals x1 - x0. The cubic term through both values and
    // slopes then vanishes, and a quadratic remains that still meets both end values. A slope sum
    // of 0 would divide by zero and was excluded above.
    const double scl = (x1 - x0) / ((dx0 + dx1) / 2);
    dx0 *= scl;
    dx1 *= scl;
    // Leading coefficient of that quadratic. Values 0 and 2 with slopes 1 and 3 give 6 - 3 - 2 =
    // 1; for an iso value of 0.5, t*t + t - 0.5 = 0 yields t of about 0.366, where the linear
    // estimate says 0.25.
    const double a2c = 3 * (x1 - x0) - dx1 - 2 * dx0;
    const double eps = double(1e-6f);
    double roots[2][2];
    const int n = Factor(a2c, dx0, x0 - iso, roots, eps);
    float sum = 0;
    int inRange = 0;
    for (int r = 0; r < n; r++) {
      // Skips complex roots, then keeps those on the edge itself. If two remain, their mean is
      // taken, so the edge still gets a single vertex.
      if (std::fabs(roots[r][1]) > eps) continue;
      if (roots[r][0] >= 0 && roots[r][0] <= 1) sum += float(roots[r][0]), inRange++;
    }
    if (inRange > 0 && std::isfinite(sum)) t = sum / float(inRange);
  }
  // Written as a negated range so that NaN is caught too. A finite t is clamped to the nearer end
  // of the edge, anything else becomes the middle.
  if (!(t >= 0 && t <= 1)) {
    std::fprintf(stderr, "[WARNING] Bad average root: %f\n", double(t));
    std::fprintf(stderr, "\t(%f %f) , (%f %f) (%f)\n", x0, x1, dx0, dx1, iso);
    t = std::isfinite(t) ? std::min(1.f, std::max(0.f, t)) : 0.5f;
  }
  position[o] = centre[o] - w / 2 + w * t;
  vertex.point = position;
  vertex.value = SampleDepth(node, position, ctx.key);
  return 1;
}

// Estimates the depth, as a fraction, at which a node around the point would hold samplesPerNode
// samples. It is stored as the vertex value and tells how densely the surface was sampled there.
float Tree::SampleDepth(const OctNode* node, const Point3D<float>& point, OctNode::ConstNeighborKey3& key) {
  const OctNode* n = node;
  while (n->parent && n->depth() > splatDepth) n = n->parent;
  const float T = samplesPerNode;
  double W = 1.0 / GetSampleWeight(n, point, key);
  // The divisor is the logarithm of 4, so four times the wanted weight counts as one depth more:
  // at depth 6, W = 4T gives 7.
  auto byQuarter = [&](const OctNode* at, double w) {
    return float(at->depth() + std::log(float(w / T)) / 1.3862943611198906);
  };
  float value;
  if (W >= T) {
    value = byQuarter(n, W);
  } else {
    double P = W;
    // Too few samples at this depth: climbs until the weight reaches T, with P keeping the weight
    // one depth below the node where the climb ends.
    while (W < T && n->parent) {
      P = W;
      n = n->parent;
      W = 1.0 / GetSampleWeight(n, point, key);
    }
    // Interpolates between the two depths on a logarithmic scale. With T = 4, W = 8 at depth 5 and
    // P = 2 at depth 6, the result is 5 + log 2 / log 4 = 5.5.
    value = float(n->depth()) + std::log(float(W / T)) / std::log(float(W / P));
    // Where the ratio is degenerate (no step up, or no change of the
    // estimate), fall back to the quarter-per-depth estimate.
    if (!std::isfinite(value)) value = byQuarter(n, W);
  }
  if (!std::isfinite(value)) value = float(n->depth());
  return value;
}

// Looks for the second crossing on a coarse edge that is crossed twice. Seen from the coarse edge
// such crossings cancel out: with ends on one side of the iso value and the middle on the other,
// each half has a crossing and the whole edge has none.
int Tree::GetRootPair(const RootInfo& ri, int maxDepth, OctNode::ConstNeighborKey3& key, RootInfo& pair) {
  int c1, c2;
  Cube::EdgeCorners(ri.edgeIndex, c1, c2);
  const OctNode* n = ri.node;
  while (n->parent) {
    const int c = childIndex(n);
    // Only a child at one end of the edge has its edge on the parent's edge; anywhere else the
    // climb ends and there is no pair.
    if (c != c1 && c != c2) break;
    const OctNode* p = n->parent;
    // The half is crossed but the whole is not, so the other half must be crossed too. If the
    // whole is crossed as well, this crossing stands for it and the search goes one level up.
    if (!MarchingCubes::HasEdgeRoots(caseOf(p), ri.edgeIndex)) {
      const OctNode* sibling = &p->children[c == c1 ? c2 : c1];
      return GetRootIndex(sibling, ri.edgeIndex, maxDepth, key, pair);
    }
    n = p;
  }
  return 0;
}

// Collects the outline of the leaf's iso-polygons face by face. Where a neighbour is finer, its
// segments are taken instead of the leaf's own, so both sides share the same points along the face
// and no crack opens between them.
void Tree::GetMCIsoEdges(IsoContext& ctx, const OctNode* leaf, std::vector<IsoEdge>& edges) const {
  BalanceMap balance;
  FaceEdgesFunction F;
  F.lookupDepth = ctx.maxDepth;
  F.isoEdges = &edges;
  F.vertexBalance = &balance;
  F.neighborKey = &ctx.key;
  const OctNode* neighbors[6];
  {
    const OctNode::ConstNeighbors3& n = ctx.key.getNeighbors(leaf);
    for (int f = 0; f < 6; f++) neighbors[f] = faceNeighbor(n, f);
  }
  int tri[16];
  const int triangleCount = MarchingCubes::AddTriangleIndices(caseOf(leaf), tri);
  int d, off[3];
  leaf->depthAndOffset(d, off);
  const int b = ctx.blockDepth;
  for (int f = 0; f < 6; f++) {
    // The number this face has when seen from the neighbour.
    F.faceIndex = Cube::FaceReflectFaceIndex(f, f);
    const OctNode* M = neighbors[f];
    int axis, side;
    Cube::FactorFaceIndex(f, axis, side);
    // A face on the surface of the leaf's block. With d = 5 and b = 3, offset 11 and the high side
    // give 12, a multiple of 4. There the leaf uses its own segments even if the neighbour is
    // finer.
    const bool blockFace = b >= 0 && (d <= b || (off[axis] + side) % (1 << (d - b)) == 0);
    if (M && M->nodeData.nodeIndex != -1 && M->children && !blockFace) {
      F.Function(M, M);
      int c1, c2, c3, c4;
      Cube::FaceCorners(F.faceIndex, c1, c2, c3, c4);
      OctNode* m = const_cast<OctNode*>(M);
      m->processNodeFaces(m, &F, c1, c2, c3, c4);
      continue;
    }
    for (int t = 0; t < triangleCount; t++)
      for (int k = 0; k < 3; k++) {
        const int e1 = tri[3 * t + k], e2 = tri[3 * t + (k + 1) % 3];
        // The same filter as for the finer nodes, but the segments keep their direction, as they
        // are seen from the leaf itself.
        if (Cube::FaceAdjacentToEdges(e1, e2) != f || isInnerSide(tri, triangleCount, e1, e2)) continue;
        RootInfo r1, r2;
        if (GetRootIndex(leaf, e1, ctx.maxDepth, ctx.key, r1) && GetRootIndex(leaf, e2, ctx.maxDepth, ctx.key, r2)) {
          edges.emplace_back(r1, r2);
          addBalance(balance, r1, 1);
          addBalance(balance, r2, -1);
        } else {
          std::fprintf(stderr, "Bad Edge 2: %lld %lld\t%d %d\n", r1.key, r2.key,
                       MarchingCubes::HasEdgeRoots(caseOf(leaf), e1) ? 1 : 0,
                       MarchingCubes::HasEdgeRoots(caseOf(leaf), e2) ? 1 : 0);
        }
      }
  }
  // Close the gaps where one coarse edge holds two fine crossings.
  for (size_t i = 0; i < edges.size(); i++) {
    // Copies, because emplace_back may move the vector's contents.
    const RootInfo s = edges[i].first, t = edges[i].second;
    RootInfo q;
    if (balance[s.key].second != 0 && GetRootPair(balance[s.key].first, ctx.maxDepth, ctx.key, q)) {
      auto it = balance.find(q.key);
      if (it != balance.end()) {
        // A surplus start at s needs a segment that ends there, so the new one runs from the
        // paired crossing to s, and the two counts move back towards 0. For t, where an end is
        // left over, it runs the other way.
        edges.emplace_back(it->second.first, balance[s.key].first);
        it->second.second += 1;
        balance[s.key].second -= 1;
      } else {
        std::printf("Vertex pair not in list 1 (%lld) %d\t[%d] (%d %d %d)\n", q.key,
                    IsBoundaryEdge(q.node, q.edgeIndex, b) ? 1 : 0, d, off[0], off[1], off[2]);
      }
    }
    if (balance[t.key].second != 0 && GetRootPair(balance[t.key].first, ctx.maxDepth, ctx.key, q)) {
      auto it = balance.find(q.key);
      if (it != balance.end()) {
        edges.emplace_back(balance[t.key].first, it->second.first);
        it->second.second -= 1;
        balance[t.key].second += 1;
      } else {
        std::printf("Vertex pair not in list 2\t[%d] (%d %d %d)\n", d, off[0], off[1], off[2]);
      }
    }
  }
}

// Chains segments into outlines by their vertex keys and uses up edges while doing so. The result
// is one list per chain, in running order.
int Tree::GetEdgeLoops(std::vector<IsoEdge>& edges, std::vector<std::vector<IsoEdge>>& loops) {
  loops.clear();
  auto take = [&](size_t j) {
    // Removes in constant time by moving the last segment into the gap. This changes the order, so
    // the search starts afresh after each hit.
    edges[j] = edges.back();
    edges.pop_back();
  };
  while (!edges.empty()) {
    // A copy, as removing slot 0 overwrites it.
    const IsoEdge e = edges[0];
    take(0);
    long long head = e.first.key, tail = e.second.key;
    std::vector<IsoEdge> front, back;
    bool matched = true;
    while (matched && !edges.empty()) {
      matched = false;
      for (size_t j = edges.size(); j-- > 0;) {
        const IsoEdge& c = edges[j];
        if (c.first.key == tail) {
          back.push_back(c);
          tail = c.second.key;
        } else if (c.second.key == tail) {
          // A segment that fits only backwards is turned round, so within a loop each end is the
          // start of the next segment.
          back.emplace_back(c.second, c.first);
          tail = c.first.key;
        } else if (c.second.key == head) {
          // Pieces before the start are collected outwards from the head, so they lie in reverse
          // and are read back to front when the loop is put together.
          front.push_back(c);
          head = c.first.key;
        } else if (c.first.key == head) {
          front.emplace_back(c.second, c.first);
          head = c.second.key;
        } else {
          continue;
        }
        // The reference c points into this slot, so head and tail have to be updated before the
        // segment is removed.
        take(j);
        matched = true;
        break;
      }
    }
    std::vector<IsoEdge> loop(front.rbegin(), front.rend());
    loop.push_back(e);
    loop.insert(loop.end(), back.begin(), back.end());
    loops.push_back(std::move(loop));
  }
  return int(loops.size());
}

// Turns the outlines of one leaf into mesh faces and returns how many were added. Vertices are
// only looked up here, so SetMCRootPositions must have made them before, including those of finer
// neighbours.
int Tree::GetMCIsoTriangles(IsoContext& ctx, const OctNode* leaf, CoredMeshData* mesh, RootData& rd,
                            const std::vector<PlyValueVertex<float>>* interiorVertices, int offset, bool polygonMesh,
                            std::vector<PlyValueVertex<float>>* barycenters) const {
  if (!MarchingCubes::HasRoots(caseOf(leaf))) return 0;
  std::vector<IsoEdge> edges;
  GetMCIsoEdges(ctx, leaf, edges);
  std::vector<std::vector<IsoEdge>> loops;
  GetEdgeLoops(edges, loops);
  int added = 0;
  std::vector<CoredPointIndex> polygon;
  for (const std::vector<IsoEdge>& loop : loops) {
    polygon.clear();
    // Takes the start point of each segment, which names each corner of a closed loop once.
    // Running backwards gives the faces the opposite winding to the segments.
    for (size_t k = loop.size(); k-- > 0;) {
      const RootInfo& ri = loop[k].first;
      CoredPointIndex p;
      auto it = rd.boundaryRootIndex.find(ri.key);
      if (it != rd.boundaryRootIndex.end()) {
        p.index = it->second;
        p.inCore = true;
      } else if (!rd.interiorRootIndex.empty() && rd.edgeRootKnown[size_t(rd.edgeTable[ri.node][ri.edgeIndex])]) {
        p.index = rd.interiorRootIndex[size_t(rd.edgeTable[ri.node][ri.edgeIndex])];
        p.inCore = false;
      } else {
        std::printf("Bad Point Index\n");
        // A vertex that cannot be found is left out and the polygon goes on with the remaining
        // ones.
        continue;
      }
      polygon.push_back(p);
    }
    added += AddTriangles(mesh, polygon, interiorVertices, offset, polygonMesh, barycenters);
  }
  return added;
}

// Writes one polygon to the mesh: whole if polygons are wanted, otherwise as triangles, either
// around a barycenter or by minimal area. Returns the number of faces written, 0 for fewer than
// three points.
int Tree::AddTriangles(CoredMeshData* mesh, const std::vector<CoredPointIndex>& polygon,
                       const std::vector<PlyValueVertex<float>>* interiorVertices, int offset, bool polygonMesh,
                       std::vector<PlyValueVertex<float>>* barycenters) {
  const size_t n = polygon.size();
  std::vector<CoredVertexIndex> face;
  auto toFace = [&](std::initializer_list<size_t> idx) {
    face.clear();
    for (size_t i : idx) face.push_back(CoredVertexIndex{polygon[i].index, polygon[i].inCore});
  };
  if (polygonMesh) {
    face.clear();
    for (const CoredPointIndex& p : polygon) face.push_back(CoredVertexIndex{p.index, p.inCore});
    mesh->addPolygon_s(face);
    return 1;
  }
  if (n < 3) return 0;
  if (n == 3) {
    toFace({0, 1, 2});
    mesh->addPolygon_s(face);
    return 1;
  }
  // Vertex positions, when every vertex can be looked up.
  std::vector<PlyValueVertex<float>> verts(n);
  bool positioned = true;
  for (size_t i = 0; i < n; i++) {
    const CoredPointIndex& p = polygon[i];
    if (p.inCore && p.index >= 0 && size_t(p.index) < mesh->inCorePoints.size()) {
      verts[i] = mesh->inCorePoints[size_t(p.index)];
    } else if (!p.inCore && interiorVertices && p.index - offset >= 0 &&
               size_t(p.index - offset) < interiorVertices->size()) {
      verts[i] = (*interiorVertices)[size_t(p.index - offset)];
    } else {
      positioned = false;
    }
  }
  // The barycenter is used only on request and only if two corners that are not neighbours agree
  // exactly in a coordinate. A diagonal between them would lie in a plane parallel to the cell
  // faces, where it could coincide with a side of another polygon.
  if (barycenters && positioned) {
    bool collapsed = false;
    for (size_t i = 0; i < n && !collapsed; i++)
      for (size_t j = 0; j < n && !collapsed; j++) {
        // Sides of the polygon itself may lie in such a plane, so neighbours are left out,
        // including the pair of last and first. In a quad only 0-2 and 1-3 are compared.
        if (i == j || j == (i + 1) % n || i == (j + 1) % n) continue;
        for (int a = 0; a < 3; a++)
          if (verts[i].point[a] == verts[j].point[a]) collapsed = true;
      }
    if (collapsed) {
      PlyValueVertex<float> bary;
      float value = 0;
      for (const PlyValueVertex<float>& v : verts) bary.point += v.point, value += v.value;
      bary.point /= float(n);
      bary.value = value / float(n);
      const int bi = mesh->addOutOfCorePoint_s(bary);
      // Kept so that the caller can append it to the block's copies in the order of the mesh
      // indices.
      barycenters->push_back(bary);
      for (size_t i = 0; i < n; i++) {
        face.clear();
        face.push_back(CoredVertexIndex{polygon[i].index, polygon[i].inCore});
        // The index wraps round, so the last triangle joins the last corner to the first. A quad
        // gives four triangles here, against two from the minimal area route.
        face.push_back(CoredVertexIndex{polygon[(i + 1) % n].index, polygon[(i + 1) % n].inCore});
        face.push_back(CoredVertexIndex{bi, false});
        mesh->addPolygon_s(face);
      }
      return int(n);
    }
  }
  std::vector<Point3D<float>> points(n);
  for (size_t i = 0; i < n; i++) points[i] = verts[i].point;
  MinimalAreaTriangulation<float> mat;
  std::vector<TriangleIndex> triangles;
  mat.GetTriangulation(points, triangles);
  for (const TriangleIndex& t : triangles) {
    toFace({size_t(t.idx[0]), size_t(t.idx[1]), size_t(t.idx[2])});
    mesh->addPolygon_s(face);
  }
  // A polygon with n corners splits into n - 2 triangles: two for a quad, three for a pentagon.
  return int(n) - 2;
}

}  // namespace poisson

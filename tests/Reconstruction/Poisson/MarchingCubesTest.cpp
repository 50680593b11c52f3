// Cell numbering and the marching-cubes tables: the rules the tables are
// built from, checked case by case, and the faces that neighbouring cells
// share drawn alike in opposite directions.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "Reconstruction/src/Poisson/MarchingCubes.h"

namespace {

using poisson::Cube;
using poisson::MarchingCubes;
using poisson::MarchingSquares;
using poisson::Square;

// Checks the cube's corner, edge and face numbering, then the marching tables that rest on it.
// Corner numbers carry x, y and z in bits 0, 1 and 2; edges 0 to 3 run along x, 4 to 7 along y and
// 8 to 11 along z. A case number instead has one bit per inside corner, at the place cornerMap
// gives, so corner numbers and case bits must not be mixed. Later tests read triangles as triples
// of cube edges, first as directed loops, then as points in space.
TEST(Cube, EdgeTableCornersAndFaces) {
  const int corners[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                              {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  const int faces[12][2] = {{2, 4}, {3, 4}, {2, 5}, {3, 5}, {0, 4}, {1, 4},
                            {0, 5}, {1, 5}, {0, 2}, {1, 2}, {0, 3}, {1, 3}};
  for (int e = 0; e < 12; e++) {
    int c1, c2, f1, f2;
    Cube::EdgeCorners(e, c1, c2);
    Cube::FacesAdjacentToEdge(e, f1, f2);
    EXPECT_EQ(c1, corners[e][0]) << e;
    EXPECT_EQ(c2, corners[e][1]) << e;
    EXPECT_EQ(f1, faces[e][0]) << e;
    EXPECT_EQ(f2, faces[e][1]) << e;
    // An edge paired with itself shares both of its faces, and the first one has to come back:
    // face 2 for edge 0, not face 4.
    EXPECT_EQ(Cube::FaceAdjacentToEdges(e, e), f1);
    EXPECT_EQ(Cube::EdgeReflectEdgeIndex(Cube::EdgeReflectEdgeIndex(e)), e);
  }
  // Edge 0 lies on faces 2 and 4, edge 3 on faces 3 and 5; with no face in common the answer is
  // -1.
  EXPECT_EQ(Cube::FaceAdjacentToEdges(0, 3), -1);
  int c[4];
  Cube::FaceCorners(0, c[0], c[1], c[2], c[3]);
  EXPECT_EQ((std::array<int, 4>{c[0], c[1], c[2], c[3]}), (std::array<int, 4>{0, 2, 4, 6}));
  Cube::FaceCorners(3, c[0], c[1], c[2], c[3]);
  EXPECT_EQ((std::array<int, 4>{c[0], c[1], c[2], c[3]}), (std::array<int, 4>{2, 3, 6, 7}));
  EXPECT_EQ(Cube::FaceIndex(0, 0, 0), -1);
  EXPECT_EQ(Cube::FaceIndex(0, 1, 0), 3);
  // Reflections flip coordinate bits. Face 0 flips x, taking corner 1 to 0; face 3 flips y, taking
  // edge 0 (corners 0, 1) to edge 1 (corners 2, 3); edge 0 flips y and z, taking corner 0 to 6;
  // the antipode flips all three, taking 2 to 5.
  EXPECT_EQ(Cube::FaceReflectCornerIndex(1, 0), 0);
  EXPECT_EQ(Cube::FaceReflectEdgeIndex(0, 3), 1);
  EXPECT_EQ(Cube::EdgeReflectCornerIndex(0, 0), 6);
  EXPECT_EQ(Cube::AntipodalCornerIndex(2), 5);
}

TEST(MarchingCubes, EdgeMaskFollowsTheCornerSides) {
  // With only corner 0 inside, its edges 0, 4 and 8 are crossed, which gives 0x111. With corners 0
  // and 1 inside, edge 0 joins two inside corners and drops out, leaving 4, 5, 8 and 9, or 0x330.
  EXPECT_EQ(MarchingCubes::edgeMask[1], 0x111);
  EXPECT_EQ(MarchingCubes::edgeMask[3], 0x330);
  EXPECT_EQ(MarchingCubes::edgeMask[0], 0);
  EXPECT_EQ(MarchingCubes::edgeMask[255], 0);
  for (int k = 0; k < 256; k++)
    for (int e = 0; e < 12; e++)
      EXPECT_EQ(bool(MarchingCubes::edgeMask[k] & (1 << e)), MarchingCubes::HasEdgeRoots(k, e)) << k << " " << e;
}

TEST(MarchingCubes, EqualValuesAndFullCasesGiveNoTriangle) {
  const float same[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  // A value equal to the iso value does not count as inside, so a constant field lands in case 0
  // and yields no surface.
  EXPECT_EQ(MarchingCubes::GetIndex(same, 2.f), 0);
  int out[15];
  EXPECT_EQ(MarchingCubes::AddTriangleIndices(0, out), 0);
  EXPECT_EQ(MarchingCubes::AddTriangleIndices(255, out), 0);
  EXPECT_FALSE(MarchingCubes::HasRoots(0));
  EXPECT_FALSE(MarchingCubes::HasRoots(255));
  EXPECT_TRUE(MarchingCubes::HasRoots(1));
  EXPECT_EQ(MarchingCubes::AddTriangleIndices(1, out), 1);
  EXPECT_EQ((std::array<int, 3>{out[0], out[1], out[2]}), (std::array<int, 3>{0, 4, 8}));
}

TEST(MarchingCubes, FaceCasesReadTheFaceCornersInOrder) {
  double v[8];
  for (int c = 0; c < 8; c++) v[c] = 1;
  v[0] = v[3] = -1;  // diagonal on face 4
  // Corner 3 sits diagonally opposite corner 0 on face 4 and sets bit 2, not bit 3: face bits do
  // not follow ascending corner numbers.
  EXPECT_EQ(MarchingCubes::GetFaceIndex(v, 0, 4), 1 | 4);
  EXPECT_TRUE(MarchingCubes::IsAmbiguous(v, 0, 4));
  // The overload that takes a case number must find the same face bits as the one that reads the
  // values.
  const int idx = MarchingCubes::GetIndex(v, 0);
  EXPECT_EQ(MarchingCubes::GetFaceIndex(idx, 4), 1 | 4);
  EXPECT_EQ(MarchingCubes::GetFaceIndex(idx, 5), 0);
  EXPECT_FALSE(MarchingCubes::HasFaceRoots(idx, 5));
}

// Crossing point of an edge at its midpoint.
std::array<double, 3> midpoint(int e) {
  int c1, c2;
  Cube::EdgeCorners(e, c1, c2);
  int a[3], b[3];
  Cube::FactorCornerIndex(c1, a[0], a[1], a[2]);
  Cube::FactorCornerIndex(c2, b[0], b[1], b[2]);
  // Edge 5 joins corners 1 at (1, 0, 0) and 3 at (1, 1, 0), so its midpoint is (1, 0.5, 0).
  return {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])};
}

TEST(MarchingCubes, TrianglesCloseOverEveryCaseAndShareFacesWithTheNeighbour) {
  for (int k = 0; k < 256; k++) {
    // Fifteen slots hold the five triangles that a case may have at most, three edge numbers each.
    int tri[15];
    const int n = MarchingCubes::AddTriangleIndices(k, tri);
    EXPECT_LE(n, 5);
    // Directed sides used once are the loop's face segments; inner diagonals
    // appear in both directions and cancel.
    std::map<std::pair<int, int>, int> sides;
    for (int t = 0; t < n; t++)
      for (int s = 0; s < 3; s++) {
        const int a = tri[3 * t + s], b = tri[3 * t + (s + 1) % 3];
        EXPECT_TRUE(MarchingCubes::edgeMask[k] & (1 << a)) << "case " << k;
        sides[{a, b}]++;
      }
    std::set<std::pair<int, int>> boundary;
    for (const auto& s : sides) {
      // Asking count first keeps operator[] from inserting empty entries into the map while the
      // loop walks it.
      const int back = sides.count({s.first.second, s.first.first}) ? sides[{s.first.second, s.first.first}] : 0;
      if (back == 0) boundary.insert(s.first);
    }
    for (const auto& seg : boundary) {
      const int f = Cube::FaceAdjacentToEdges(seg.first, seg.second);
      // The assertion ends the test here because f is used as a face number in the lines below.
      ASSERT_NE(f, -1) << "case " << k << ": boundary side off the faces";
      // The neighbour across face f holds the same corner values on that
      // face: its case is k mirrored through the face's axis.
      int axis, side;
      Cube::FactorFaceIndex(f, axis, side);
      // Both the read and the write go through cornerMap, since the reflection works on corner
      // numbers and k on case bits. For k = 1 and face 0, corner 0 moves to corner 1, so mirrored
      // is 2.
      int mirrored = 0;
      for (int c = 0; c < 8; c++)
        if ((k >> MarchingCubes::cornerMap[c]) & 1)
          mirrored |= 1 << MarchingCubes::cornerMap[Cube::FaceReflectCornerIndex(c, f)];
      int ntri[15];
      const int nn = MarchingCubes::AddTriangleIndices(mirrored, ntri);
      // Case 1 has the side 4->8 on face 0; mirrored in x the edges become 5 and 9, so the
      // neighbour must contain 9->5. The opposite direction is what gives both cells the same
      // surface orientation.
      const int a = Cube::FaceReflectEdgeIndex(seg.first, f), b = Cube::FaceReflectEdgeIndex(seg.second, f);
      bool reversed = false;
      for (int t = 0; t < nn; t++)
        for (int s = 0; s < 3; s++)
          if (ntri[3 * t + s] == b && ntri[3 * t + (s + 1) % 3] == a) reversed = true;
      EXPECT_TRUE(reversed) << "case " << k << " face " << f << " segment " << seg.first << "->" << seg.second;
    }
    // Every crossed edge is on the boundary loop once as a start.
    int starts = 0;
    for (const auto& seg : boundary) starts |= 1 << seg.first;
    EXPECT_EQ(starts, MarchingCubes::edgeMask[k]) << "case " << k;
  }
}

TEST(MarchingCubes, TrianglesFaceTowardsRisingValues) {
  // With one or two adjacent inside corners the surface separates them from
  // the rest: every triangle's normal points away from the inside corners.
  for (int k : {1, 2, 4, 8, 16, 3, 9, 17}) {
    int tri[15];
    const int n = MarchingCubes::AddTriangleIndices(k, tri);
    std::array<double, 3> inside = {0, 0, 0};
    int count = 0;
    for (int c = 0; c < 8; c++)
      if ((k >> MarchingCubes::cornerMap[c]) & 1) {
        int x, y, z;
        Cube::FactorCornerIndex(c, x, y, z);
        inside[0] += x, inside[1] += y, inside[2] += z, count++;
      }
    // Every listed case has at least one inside corner, so count is never zero here.
    for (double& v : inside) v /= count;
    for (int t = 0; t < n; t++) {
      const auto p = midpoint(tri[3 * t]), q = midpoint(tri[3 * t + 1]), r = midpoint(tri[3 * t + 2]);
      const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
      const double nrm[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      // For case 1 the midpoints (0.5, 0, 0), (0, 0.5, 0) and (0, 0, 0.5) give the normal (0.25,
      // 0.25, 0.25); with the inside corner at the origin, away is 0.125.
      const double away = (p[0] - inside[0]) * nrm[0] + (p[1] - inside[1]) * nrm[1] + (p[2] - inside[2]) * nrm[2];
      EXPECT_GT(away, 0) << "case " << k << " triangle " << t;
    }
  }
}

TEST(MarchingSquares, AmbiguousCasesHoldTwoSegments) {
  for (int k = 0; k < 16; k++) {
    int segments = 0;
    // Each row lists segments as pairs of edges and ends at -1, so stepping by two counts the
    // segments.
    for (int i = 0; MarchingSquares::edges[k][i] != -1; i += 2) segments++;
    double v[4];
    // Case bits map straight to corner numbers here, without a corner map: k = 5 gives the values
    // -1, 1, -1, 1.
    for (int c = 0; c < 4; c++) v[c] = ((k >> c) & 1) ? -1 : 1;
    EXPECT_EQ(MarchingSquares::GetIndex(v, 0), k);
    EXPECT_EQ(MarchingSquares::IsAmbiguous(v, 0), segments == 2) << k;
    int mask = 0;
    for (int e = 0; e < 4; e++) {
      int c1, c2;
      Square::EdgeCorners(e, c1, c2);
      if (((k >> c1) & 1) != ((k >> c2) & 1)) mask |= 1 << e;
    }
    EXPECT_EQ(MarchingSquares::edgeMask[k], mask) << k;
  }
}

}  // namespace

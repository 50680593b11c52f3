/*
 * Numbers the corners, edges and faces of a cube cell and of a square, and turns the values at
 * their corners into segments or triangles where they cross a given level. GetIndex packs which
 * corners lie below the level into a case number; the case's table row lists the crossed edges to
 * connect; SetVertex puts each crossing into vertexList, from which AddEdges and AddTriangles copy
 * their output. vertexList is static, so calls that use the same one must not overlap between
 * threads. The cube's masks and triangle rows are computed once from rules, while the square's are
 * written out.
 */
#include "Reconstruction/src/Poisson/MarchingCubes.h"

#include <cstring>

#include "Reconstruction/src/Poisson/Geometry.h"

namespace poisson {

// ---- Cube -----------------------------------------------------------------

int Cube::FaceIndex(int x, int y, int z) {
  // Faces are numbered 2 * axis + side; the first nonzero argument decides, and three zeros give
  // -1.
  if (x < 0) return 0;
  if (x > 0) return 1;
  if (y < 0) return 2;
  if (y > 0) return 3;
  if (z < 0) return 4;
  if (z > 0) return 5;
  return -1;
}

void Cube::FactorFaceIndex(int f, int& x, int& y, int& z) {
  x = y = z = 0;
  switch (f) {
    case 0: x = -1; break;
    case 1: x = 1; break;
    case 2: y = -1; break;
    case 3: y = 1; break;
    case 4: z = -1; break;
    case 5: z = 1; break;
    default: break;
  }
}

void Cube::EdgeCorners(int e, int& c1, int& c2) {
  int o, i, j;
  FactorEdgeIndex(e, o, i, j);
  // c1 is the end at 0 along the edge's axis and c2 the end at 1, which lets SetVertex use the
  // interpolated fraction as a coordinate.
  switch (o) {
    case 0: c1 = CornerIndex(0, i, j), c2 = CornerIndex(1, i, j); break;
    case 1: c1 = CornerIndex(i, 0, j), c2 = CornerIndex(i, 1, j); break;
    default: c1 = CornerIndex(i, j, 0), c2 = CornerIndex(i, j, 1); break;
  }
}

void Cube::FacesAdjacentToEdge(int e, int& f1, int& f2) {
  int o, i, j;
  FactorEdgeIndex(e, o, i, j);
  switch (o) {
    case 0: f1 = FaceIndex(1, i), f2 = FaceIndex(2, j); break;
    case 1: f1 = FaceIndex(0, i), f2 = FaceIndex(2, j); break;
    default: f1 = FaceIndex(0, i), f2 = FaceIndex(1, j); break;
  }
}

int Cube::FaceAdjacentToEdges(int e1, int e2) {
  int f1, f2, g1, g2;
  FacesAdjacentToEdge(e1, f1, f2);
  FacesAdjacentToEdge(e2, g1, g2);
  if (f1 == g1 || f1 == g2) return f1;
  if (f2 == g1 || f2 == g2) return f2;
  return -1;
}

void Cube::FaceCorners(int f, int& c1, int& c2, int& c3, int& c4) {
  int axis, side;
  FactorFaceIndex(f, axis, side);
  int c[4], n = 0;
  for (int k = 0; k < 8; k++) {
    int v[3];
    FactorCornerIndex(k, v[0], v[1], v[2]);
    if (v[axis] == side) c[n++] = k;
  }
  c1 = c[0], c2 = c[1], c3 = c[2], c4 = c[3];
}

int Cube::FaceReflectEdgeIndex(int e, int g) {
  if (g < 0 || g > 5) return -1;
  const int axis = g / 2;
  int o, i, j;
  FactorEdgeIndex(e, o, i, j);
  // An edge that runs along the mirrored axis maps onto itself; any other one moves to the
  // opposite side on that axis.
  if (o == axis) return e;
  // The edge's fixed coordinates belong to the two axes other than o, in axis order.
  const int first = (o == 0) ? 1 : 0;
  if (axis == first) i ^= 1;
  else j ^= 1;
  return EdgeIndex(o, i, j);
}

int Cube::FaceReflectCornerIndex(int c, int g) {
  if (g < 0 || g > 5) return -1;
  return c ^ (1 << (g / 2));
}

int Cube::EdgeReflectCornerIndex(int c, int e) {
  if (e < 0 || e > 11) return -1;
  const int o = e / 4;
  // Flips the two coordinates across the edge and keeps the one along it: for an edge with o = 0
  // the mask is 6, so corner 1 goes to 7.
  return c ^ (7 & ~(1 << o));
}

int Cube::EdgeReflectEdgeIndex(int e) {
  int o, i, j;
  FactorEdgeIndex(e, o, i, j);
  return EdgeIndex(o, 1 - i, 1 - j);
}

// ---- Square ---------------------------------------------------------------

int Square::EdgeIndex(int orientation, int i) {
  // The edges are numbered around the square: 0 at y = 0, 1 at x = 1, 2 at y = 1, 3 at x = 0.
  if (orientation == 0) return i == 0 ? 0 : 2;
  if (orientation == 1) return i == 0 ? 3 : 1;
  return -1;
}

void Square::FactorEdgeIndex(int e, int& orientation, int& i) {
  switch (e) {
    case 0: orientation = 0, i = 0; break;
    case 1: orientation = 1, i = 1; break;
    case 2: orientation = 0, i = 1; break;
    case 3: orientation = 1, i = 0; break;
    default: break;
  }
}

void Square::EdgeCorners(int e, int& c1, int& c2) {
  int o = 0, i = 0;
  FactorEdgeIndex(e, o, i);
  if (o == 0) c1 = CornerIndex(0, i), c2 = CornerIndex(1, i);
  else c1 = CornerIndex(i, 0), c2 = CornerIndex(i, 1);
}

int Square::ReflectEdgeIndex(int e, int d) {
  int o = 0, i = 0;
  FactorEdgeIndex(e, o, i);
  if (o == d % 2) return EdgeIndex(o, 1 - i);
  return e;
}

int Square::ReflectCornerIndex(int c, int d) {
  if (d % 2 == 0) return c ^ 1;
  if (d % 2 == 1) return c ^ 2;
  return -1;
}

// ---- MarchingSquares ------------------------------------------------------

const int MarchingSquares::edgeMask[16] = {0, 9, 3, 10, 12, 5, 15, 6, 6, 15, 5, 12, 10, 3, 9, 0};
// Pairs of edges joined by a segment, closed by -1, for each case of GetIndex. Case 1, only corner
// 0 below the level, joins edges 3 and 0, matching mask 9; the diagonal cases 6 and 9 get two
// segments that each cut off one inside corner.
const int MarchingSquares::edges[16][5] = {
    {-1, -1, -1, -1, -1}, {3, 0, -1, -1, -1}, {0, 1, -1, -1, -1}, {3, 1, -1, -1, -1},
    {2, 3, -1, -1, -1},   {2, 0, -1, -1, -1}, {0, 1, 2, 3, -1},   {1, 2, -1, -1, -1},
    {2, 1, -1, -1, -1},   {3, 0, 1, 2, -1},   {0, 2, -1, -1, -1}, {3, 2, -1, -1, -1},
    {1, 3, -1, -1, -1},   {1, 0, -1, -1, -1}, {0, 3, -1, -1, -1}, {-1, -1, -1, -1, -1}};
double MarchingSquares::vertexList[4][2];

int MarchingSquares::GetIndex(const double v[4], double iso) {
  int idx = 0;
  // The comparison is strict, so a corner exactly at iso counts as outside.
  for (int c = 0; c < 4; c++)
    if (v[c] < iso) idx |= 1 << c;
  return idx;
}

bool MarchingSquares::IsAmbiguous(const double v[4], double iso) {
  const int idx = GetIndex(v, iso);
  return idx == 6 || idx == 9;
}

int MarchingSquares::AddEdgeIndices(const double v[4], double iso, int* out) {
  const int idx = GetIndex(v, iso);
  if (!edgeMask[idx]) return 0;
  int n = 0;
  for (int i = 0; edges[idx][i] != -1; i += 2) {
    out[i] = edges[idx][i];
    out[i + 1] = edges[idx][i + 1];
    n++;
  }
  return n;
}

void MarchingSquares::SetVertex(int e, const double v[4], double iso) {
  int o = 0, i = 0, c1, c2;
  Square::FactorEdgeIndex(e, o, i);
  Square::EdgeCorners(e, c1, c2);
  const double t = Interpolate(v[c1] - iso, v[c2] - iso);
  vertexList[e][o] = t;
  vertexList[e][1 - o] = i;
}

int MarchingSquares::AddEdges(const double v[4], double iso, Edge* out) {
  const int idx = GetIndex(v, iso);
  if (!edgeMask[idx]) return 0;
  for (int e = 0; e < 4; e++)
    if (edgeMask[idx] & (1 << e)) SetVertex(e, v, iso);
  int n = 0;
  for (int i = 0; edges[idx][i] != -1; i += 2, n++)
    for (int k = 0; k < 2; k++)
      for (int a = 0; a < 2; a++) out[n].p[k][a] = vertexList[edges[idx][i + k]][a];
  return n;
}

// ---- MarchingCubes --------------------------------------------------------

const int MarchingCubes::cornerMap[8] = {0, 1, 3, 2, 4, 5, 7, 6};
// Each face lists its corners in order around it, so neighbours in the row share an edge and the
// diagonals are positions 0, 2 and 1, 3.
const int MarchingCubes::faceCorners[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                              {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
double MarchingCubes::vertexList[12][3];

namespace {

// The edge joining two corners of a cell, -1 when they do not share one.
int edgeBetween(int a, int b) {
  for (int e = 0; e < 12; e++) {
    int c1, c2;
    Cube::EdgeCorners(e, c1, c2);
    if ((c1 == a && c2 == b) || (c1 == b && c2 == a)) return e;
  }
  return -1;
}

Point3D<double> cornerPoint(int c) {
  int x, y, z;
  Cube::FactorCornerIndex(c, x, y, z);
  return Point3D<double>(x, y, z);
}

Point3D<double> edgeMidpoint(int e) {
  int c1, c2;
  Cube::EdgeCorners(e, c1, c2);
  return (cornerPoint(c1) + cornerPoint(c2)) * 0.5;
}

Point3D<double> cross(const Point3D<double>& a, const Point3D<double>& b) {
  return Point3D<double>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

// Builds the edge masks and triangle rows from the rules: on every face the
// crossed edges are joined by segments that never join two inside corners
// across the face, each directed so that, seen from outside the cell, the
// face's inside corners lie on its right; the segments close into loops,
// which are fanned into triangles that keep the loop's direction.
struct CubeTables {
  int edgeMask[256];
  // At most five triangles, 15 edge numbers, and a closing -1.
  int triangles[256][16];

  CubeTables() {
    for (int k = 0; k < 256; k++) {
      bool inside[8];
      for (int c = 0; c < 8; c++) inside[c] = (k >> MarchingCubes::cornerMap[c]) & 1;
      int mask = 0;
      for (int e = 0; e < 12; e++) {
        int c1, c2;
        Cube::EdgeCorners(e, c1, c2);
        if (inside[c1] != inside[c2]) mask |= 1 << e;
      }
      edgeMask[k] = mask;
      for (int i = 0; i < 16; i++) triangles[k][i] = -1;

      // next[e] is the edge that follows e on the surface loop. A crossed edge lies on two faces
      // and is left on one and entered on the other, which closes the loops.
      int next[12];
      for (int e = 0; e < 12; e++) next[e] = -1;
      for (int f = 0; f < 6; f++) {
        int axis, side;
        Cube::FactorFaceIndex(f, axis, side);
        Point3D<double> normal;
        normal[axis] = side ? 1 : -1;
        const int* fc = MarchingCubes::faceCorners[f];
        // Segments cut off each inside corner whose two face edges are crossed
        // when the face has two diagonal inside corners; otherwise the single
        // pair of crossed edges is joined.
        int crossed[4], n = 0;
        for (int i = 0; i < 4; i++) {
          const int e = edgeBetween(fc[i], fc[(i + 1) % 4]);
          if (mask & (1 << e)) crossed[n++] = e;
        }
        auto addSegment = [&](int e1, int e2, int insideCorner) {
          const Point3D<double> a = edgeMidpoint(e1), b = edgeMidpoint(e2);
          // The product points to the right of the segment as seen from outside. On face 5 with
          // corner 4 inside, the step from (0, 0.5, 1) to (0.5, 0, 1) gives right = (-0.5, -0.5,
          // 0) and s = 0.25, so e1 leads to e2.
          const Point3D<double> right = cross(b - a, normal);
          const double s = Dot(cornerPoint(insideCorner) - a, right);
          if (s > 0) next[e1] = e2;
          else next[e2] = e1;
        };
        if (n == 2) {
          // All inside corners lie on the same side of a single segment, so the last one found is
          // as good as any.
          int insideCorner = -1;
          for (int i = 0; i < 4; i++)
            if (inside[fc[i]]) insideCorner = fc[i];
          addSegment(crossed[0], crossed[1], insideCorner);
        } else if (n == 4) {
          // The choice depends only on the face's inside corners, so two cells that share the face
          // draw the same segments and the surface has no gap there.
          for (int i = 0; i < 4; i++) {
            if (!inside[fc[i]]) continue;
            addSegment(edgeBetween(fc[(i + 3) % 4], fc[i]), edgeBetween(fc[i], fc[(i + 1) % 4]), fc[i]);
          }
        }
      }
      int used = 0, out = 0;
      for (int start = 0; start < 12; start++) {
        if (!(mask & (1 << start)) || (used & (1 << start))) continue;
        int loop[12], len = 0;
        for (int e = start; !(used & (1 << e)); e = next[e]) {
          used |= 1 << e;
          loop[len++] = e;
        }
        // A loop of len edges gives len - 2 triangles around loop[0]: five edges give (0, 1, 2),
        // (0, 2, 3) and (0, 3, 4).
        for (int i = 1; i + 1 < len; i++) {
          triangles[k][out++] = loop[0];
          triangles[k][out++] = loop[i];
          triangles[k][out++] = loop[i + 1];
        }
      }
    }
  }
};

const CubeTables& cubeTables() {
  static const CubeTables tables;
  return tables;
}

}  // namespace

// The builder reads cornerMap and faceCorners, which are constant-initialized and so ready before
// this runs. Static initializers elsewhere may run earlier and find these two pointers still null.
const int* MarchingCubes::edgeMask = cubeTables().edgeMask;
const int (*MarchingCubes::triangles)[16] = cubeTables().triangles;

// Bit b stands for corner cornerMap[b], which swaps 2 with 3 and 6 with 7 and so is its own
// inverse; HasEdgeRoots and GetFaceIndex use the same map to get from a corner to its bit.
int MarchingCubes::GetIndex(const double v[8], double iso) {
  int idx = 0;
  for (int b = 0; b < 8; b++)
    if (v[cornerMap[b]] < iso) idx |= 1 << b;
  return idx;
}

int MarchingCubes::GetIndex(const float v[8], float iso) {
  int idx = 0;
  for (int b = 0; b < 8; b++)
    if (v[cornerMap[b]] < iso) idx |= 1 << b;
  return idx;
}

bool MarchingCubes::HasEdgeRoots(int mcIndex, int e) {
  int c1, c2;
  Cube::EdgeCorners(e, c1, c2);
  return ((mcIndex >> cornerMap[c1]) & 1) != ((mcIndex >> cornerMap[c2]) & 1);
}

int MarchingCubes::GetFaceIndex(const double v[8], double iso, int f) {
  int idx = 0;
  for (int k = 0; k < 4; k++)
    if (v[faceCorners[f][k]] < iso) idx |= 1 << k;
  return idx;
}

// Gives the same bits as the overload on values: corner 3 alone inside makes mcIndex 4, and on
// face 3, which lists 2, 3, 7, 6, the result is 2.
int MarchingCubes::GetFaceIndex(int mcIndex, int f) {
  int idx = 0;
  for (int k = 0; k < 4; k++)
    if ((mcIndex >> cornerMap[faceCorners[f][k]]) & 1) idx |= 1 << k;
  return idx;
}

bool MarchingCubes::IsAmbiguous(const double v[8], double iso, int f) {
  const int idx = GetFaceIndex(v, iso, f);
  // 5 and 10 are the diagonal pairs, because the bits follow the order around the face; in
  // MarchingSquares, where corners are numbered by rows, they are 6 and 9.
  return idx == 5 || idx == 10;
}

bool MarchingCubes::IsAmbiguous(int mcIndex, int f) {
  const int idx = GetFaceIndex(mcIndex, f);
  return idx == 5 || idx == 10;
}

bool MarchingCubes::HasRoots(const double v[8], double iso, int f) {
  const int idx = GetFaceIndex(v, iso, f);
  return idx != 0 && idx != 15;
}

bool MarchingCubes::HasFaceRoots(int mcIndex, int f) {
  const int idx = GetFaceIndex(mcIndex, f);
  return idx != 0 && idx != 15;
}

// out needs room for up to 15 edge numbers, three per triangle; the return value counts triangles,
// and the closing -1 is not copied.
int MarchingCubes::AddTriangleIndices(int mcIndex, int* out) {
  if (!edgeMask[mcIndex]) return 0;
  int n = 0;
  for (int i = 0; triangles[mcIndex][i] != -1; i += 3, n++)
    for (int k = 0; k < 3; k++) out[i + k] = triangles[mcIndex][i + k];
  return n;
}

int MarchingCubes::AddTriangleIndices(const double v[8], double iso, int* out) {
  return AddTriangleIndices(GetIndex(v, iso), out);
}

void MarchingCubes::SetVertex(int e, const double v[8], double iso) {
  int o, i, j, c1, c2;
  Cube::FactorEdgeIndex(e, o, i, j);
  Cube::EdgeCorners(e, c1, c2);
  const double t = Interpolate(v[c1] - iso, v[c2] - iso);
  const int a1 = (o == 0) ? 1 : 0, a2 = (o == 2) ? 1 : 2;
  vertexList[e][o] = t;
  vertexList[e][a1] = i;
  vertexList[e][a2] = j;
}

int MarchingCubes::AddTriangles(const double v[8], double iso, Triangle* out) {
  const int idx = GetIndex(v, iso);
  if (!edgeMask[idx]) return 0;
  // Only crossed edges get a new vertex; the rest of vertexList keeps older values, which the
  // triangle row never refers to.
  for (int e = 0; e < 12; e++)
    if (edgeMask[idx] & (1 << e)) SetVertex(e, v, iso);
  int n = 0;
  for (int i = 0; triangles[idx][i] != -1; i += 3, n++)
    for (int k = 0; k < 3; k++)
      for (int a = 0; a < 3; a++) out[n].p[k][a] = vertexList[triangles[idx][i + k]][a];
  return n;
}

}  // namespace poisson

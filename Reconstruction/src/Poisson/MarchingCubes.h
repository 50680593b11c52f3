// Numbering of the corners, edges and faces of a cell (Cube) and of a cell
// face (Square), and the marching-cubes and marching-squares tables.
//
// Cube: corner x + 2y + 4z; edge 4*orientation + i + 2j with (i, j) the
// edge's fixed coordinates in axis order; face 2*axis + side.
#pragma once

namespace poisson {

class Cube {
 public:
  static const int CORNERS = 8, EDGES = 12, FACES = 6;

  static int CornerIndex(int x, int y, int z) { return x + 2 * y + 4 * z; }
  static void FactorCornerIndex(int c, int& x, int& y, int& z) {
    x = c & 1;
    y = (c >> 1) & 1;
    z = (c >> 2) & 1;
  }
  static int EdgeIndex(int orientation, int i, int j) { return 4 * orientation + i + 2 * j; }
  static void FactorEdgeIndex(int e, int& orientation, int& i, int& j) {
    orientation = e / 4;
    i = e & 1;
    j = (e >> 1) & 1;
  }
  static int FaceIndex(int x, int y, int z);
  static int FaceIndex(int axis, int side) { return 2 * axis + side; }
  static void FactorFaceIndex(int f, int& x, int& y, int& z);
  static void FactorFaceIndex(int f, int& axis, int& side) {
    axis = f / 2;
    side = f & 1;
  }
  static void EdgeCorners(int e, int& c1, int& c2);
  static void FacesAdjacentToEdge(int e, int& f1, int& f2);
  static int FaceAdjacentToEdges(int e1, int e2);
  static void FaceCorners(int f, int& c1, int& c2, int& c3, int& c4);
  static int AntipodalCornerIndex(int c) { return 7 - c; }
  static int FaceReflectFaceIndex(int f, int g) { return (f / 2 == g / 2) ? (f ^ 1) : f; }
  static int FaceReflectEdgeIndex(int e, int g);
  static int FaceReflectCornerIndex(int c, int g);
  static int EdgeReflectCornerIndex(int c, int e);
  static int EdgeReflectEdgeIndex(int e);
};

class Square {
 public:
  static const int CORNERS = 4, EDGES = 4;

  static int CornerIndex(int x, int y) { return x + 2 * y; }
  static void FactorCornerIndex(int c, int& x, int& y) {
    x = c & 1;
    y = (c >> 1) & 1;
  }
  static int EdgeIndex(int orientation, int i);
  static void FactorEdgeIndex(int e, int& orientation, int& i);
  static void EdgeCorners(int e, int& c1, int& c2);
  static int AntipodalCornerIndex(int c) { return 3 - c; }
  static int ReflectEdgeIndex(int e, int d);
  static int ReflectCornerIndex(int c, int d);
};

struct Triangle {
  double p[3][3];
};
struct Edge {
  double p[2][2];
};

class MarchingSquares {
 public:
  static const int edgeMask[16];
  static const int edges[16][5];
  static double vertexList[4][2];

  static int GetIndex(const double values[4], double iso);
  static bool IsAmbiguous(const double values[4], double iso);
  static int AddEdgeIndices(const double values[4], double iso, int* out);
  static void SetVertex(int e, const double values[4], double iso);
  static int AddEdges(const double values[4], double iso, Edge* out);
  static double Interpolate(double a, double b) { return a / (a - b); }
};

// A case index has bit b set when the corner cornerMap[b] is below the
// iso-value (strictly); the map is its own inverse.
class MarchingCubes {
 public:
  static const int cornerMap[8];
  static const int* edgeMask;          // 256 entries
  static const int (*triangles)[16];   // 256 rows
  static double vertexList[12][3];

  static int GetIndex(const double values[8], double iso);
  static int GetIndex(const float values[8], float iso);
  static bool HasRoots(int mcIndex) { return mcIndex != 0 && mcIndex != 255; }
  static bool HasRoots(const double values[8], double iso) { return HasRoots(GetIndex(values, iso)); }
  static bool HasEdgeRoots(int mcIndex, int e);
  static int GetFaceIndex(const double values[8], double iso, int f);
  static int GetFaceIndex(int mcIndex, int f);
  static bool IsAmbiguous(const double values[8], double iso, int f);
  static bool IsAmbiguous(int mcIndex, int f);
  static bool HasRoots(const double values[8], double iso, int f);
  static bool HasFaceRoots(int mcIndex, int f);
  static int AddTriangleIndices(int mcIndex, int* out);
  static int AddTriangleIndices(const double values[8], double iso, int* out);
  static void SetVertex(int e, const double values[8], double iso);
  static int AddTriangles(const double values[8], double iso, Triangle* out);
  static double Interpolate(double a, double b) { return a / (a - b); }

  // The corners of face f in the cyclic order the 4-bit face case uses.
  static const int faceCorners[6][4];
};

}  // namespace poisson

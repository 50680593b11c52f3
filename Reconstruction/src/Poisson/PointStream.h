// Streams of oriented samples (position and normal) for building the octree.
//
// The mesh build feeds samples from memory (Point3DStream); the file streams
// read text ("x y z nx ny nz" per sample), raw binary records of six float32
// values (".bnpts") or the vertices of a PLY file. A file stream that cannot
// open or understand its file prints the line of its kind and stops the run
// (SolverStop).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Reconstruction/src/Poisson/Geometry.h"
#include "Reconstruction/src/Poisson/Ply.h"

namespace poisson {

template <typename Real>
class PointStream {
 public:
  virtual ~PointStream() = default;
  virtual void reset() = 0;
  // False when no sample is left.
  virtual bool nextPoint(Point3D<Real>& position, Point3D<Real>& normal) = 0;
};

template <typename Real>
class ASCIIPointStream;
template <typename Real>
class BinaryPointStream;
template <typename Real>
class PLYPointStream;

template <>
class ASCIIPointStream<float> final : public PointStream<float> {
 public:
  explicit ASCIIPointStream(const char* fileName);
  ~ASCIIPointStream() override;
  void reset() override;
  bool nextPoint(Point3D<float>& position, Point3D<float>& normal) override;

 private:
  FILE* file = nullptr;
};

template <>
class BinaryPointStream<float> final : public PointStream<float> {
 public:
  static const int kBufferRecords = 1024;
  explicit BinaryPointStream(const char* fileName);
  ~BinaryPointStream() override;
  void reset() override;
  bool nextPoint(Point3D<float>& position, Point3D<float>& normal) override;

 private:
  FILE* file = nullptr;
  float buffer[kBufferRecords * 6];
  int bufferCount = 0;
  int bufferIndex = 0;
};

template <>
class PLYPointStream<float> final : public PointStream<float> {
 public:
  explicit PLYPointStream(const char* fileName);
  ~PLYPointStream() override;
  void reset() override;
  bool nextPoint(Point3D<float>& position, Point3D<float>& normal) override;

 private:
  void free();

  std::string fileName;
  PlyFile* plyFile = nullptr;
  std::vector<std::string> elementNames;
  int64_t vertexCount = 0;
  int64_t vertexIndex = 0;
};

// The PLY properties "x", "y", "z", "nx", "ny", "nz" of a six-float record.
struct PlyOrientedVertex {
  static PlyProperty Properties[6];
};

// Samples held in memory as six-float records (position, then normal).
class Point3DStream final : public PointStream<float> {
 public:
  explicit Point3DStream(const std::vector<const float*>& records) : points(records) { reset(); }
  void reset() override {
    current = 0;
    count = int(points.size());
  }
  bool nextPoint(Point3D<float>& position, Point3D<float>& normal) override {
    if (current >= count) return false;
    const float* r = points[current++];
    position = Point3D<float>(r[0], r[1], r[2]);
    normal = Point3D<float>(r[3], r[4], r[5]);
    return true;
  }

 private:
  std::vector<const float*> points;
  int count = 0;
  int current = 0;
};

}  // namespace poisson

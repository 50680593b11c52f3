/*
 * Feeds oriented points, a position and a normal per call, from text, raw binary or PLY files.
 * Each stream opens its file in the constructor, and nextPoint then hands out one point at a time
 * until it returns false. Calling reset goes back to the first point: the text and binary streams
 * seek, while the PLY stream closes its handle and parses the header again.
 */
#include "Reconstruction/src/Poisson/PointStream.h"

#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

PlyProperty PlyOrientedVertex::Properties[6] = {
    {"x", PLY_FLOAT, PLY_FLOAT, 0, 0, 0, 0, 0},   {"y", PLY_FLOAT, PLY_FLOAT, 4, 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, 8, 0, 0, 0, 0},   {"nx", PLY_FLOAT, PLY_FLOAT, 12, 0, 0, 0, 0},
    {"ny", PLY_FLOAT, PLY_FLOAT, 16, 0, 0, 0, 0}, {"nz", PLY_FLOAT, PLY_FLOAT, 20, 0, 0, 0, 0}};

ASCIIPointStream<float>::ASCIIPointStream(const char* fileName) {
  file = std::fopen(fileName, "r");
  if (!file) StopRun("Failed to open file for reading: %s\n", fileName);
}

ASCIIPointStream<float>::~ASCIIPointStream() {
  if (file) std::fclose(file);
}

void ASCIIPointStream<float>::reset() { std::fseek(file, 0, SEEK_SET); }

bool ASCIIPointStream<float>::nextPoint(Point3D<float>& p, Point3D<float>& n) {
  // A short or malformed last line yields fewer than six conversions and ends the stream like end
  // of file, though p and n may already be partly overwritten.
  return std::fscanf(file, " %f %f %f %f %f %f ", &p[0], &p[1], &p[2], &n[0], &n[1], &n[2]) == 6;
}

BinaryPointStream<float>::BinaryPointStream(const char* fileName) {
  file = std::fopen(fileName, "rb");
  if (!file) StopRun("Failed to open file for reading: %s\n", fileName);
}

BinaryPointStream<float>::~BinaryPointStream() {
  if (file) std::fclose(file);
}

void BinaryPointStream<float>::reset() {
  std::fseek(file, 0, SEEK_SET);
  // Equal counters force a refill; otherwise points buffered before the seek would still be handed
  // out.
  bufferCount = bufferIndex = 0;
}

bool BinaryPointStream<float>::nextPoint(Point3D<float>& p, Point3D<float>& n) {
  if (bufferIndex == bufferCount) {
    // Counts whole records of six floats, so an incomplete one at the end of the file is dropped.
    bufferCount = int(std::fread(buffer, sizeof(float) * 6, kBufferRecords, file));
    bufferIndex = 0;
    if (bufferCount == 0) return false;
  }
  const float* r = buffer + 6 * bufferIndex++;
  p = Point3D<float>(r[0], r[1], r[2]);
  n = Point3D<float>(r[3], r[4], r[5]);
  return true;
}

PLYPointStream<float>::PLYPointStream(const char* name) : fileName(name) { reset(); }

PLYPointStream<float>::~PLYPointStream() { free(); }

void PLYPointStream<float>::free() {
  ply_close(plyFile);
  plyFile = nullptr;
  elementNames.clear();
}

void PLYPointStream<float>::reset() {
  free();
  int fileType;
  float version;
  plyFile = ply_open_for_reading(fileName.c_str(), elementNames, fileType, version);
  if (!plyFile) StopRun("[ERROR] Failed to open ply file for reading: %s\n", fileName.c_str());
  bool foundVertices = false;
  for (const std::string& name : elementNames) {
    int64_t count;
    int propertyCount;
    if (!ply_get_element_description(plyFile, name.c_str(), count, propertyCount)) {
      free();
      StopRun("[ERROR] Failed to get element description: %s\n", name.c_str());
    }
    if (name == "vertex") {
      vertexIndex = 0;
      vertexCount = count;
      for (const PlyProperty& p : PlyOrientedVertex::Properties) {
        if (!ply_get_property(plyFile, name.c_str(), &p)) {
          const std::string missing = p.name;
          free();
          StopRun("[ERROR] Failed to find property in ply file: %s\n", missing.c_str());
        }
      }
      foundVertices = true;
      break;
    }
    // Vertices must come first: the stream cannot skip other elements' items.
    if (count > 0) break;
  }
  // Elements with zero items may precede the vertices, but one with items ends the search above
  // and lands here.
  if (!foundVertices) {
    free();
    StopRun("[ERROR] Could not find vertices in ply file\n");
  }
}

bool PLYPointStream<float>::nextPoint(Point3D<float>& p, Point3D<float>& n) {
  if (vertexIndex >= vertexCount) return false;
  // Filled through the offsets in PlyOrientedVertex::Properties: 0 to 8 give r[0] to r[2], 12 to
  // 20 give r[3] to r[5].
  float r[6];
  if (!ply_get_element(plyFile, r)) {
    // Marks the stream as exhausted, so later calls don't read on from a broken item.
    vertexIndex = vertexCount;
    return false;
  }
  vertexIndex++;
  p = Point3D<float>(r[0], r[1], r[2]);
  n = Point3D<float>(r[3], r[4], r[5]);
  return true;
}

}  // namespace poisson

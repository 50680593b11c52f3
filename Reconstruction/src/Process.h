// The cloud steps before the surface solver: the voxel filter that turns the
// source cloud into the working cloud, the normal estimation call and the
// orientation of the normals by the votes of the keyframe cameras.
#pragma once

#include <memory>

#include "vision/com/VoxelSettings.h"

class ModelObj;
struct SourceSnapshot;

class Process {
 public:
  // Voxel edge := longest side of the source bounding box / divisions, then the
  // voxel filter (logged as "filterWithVoxels"). Returns the settings'
  // minPoints. Divisions <= 0 print a line and leave the working cloud empty.
  static int filterAutoWithVoxels(ModelObj* model, ormo::com::VoxelSettings& settings);

  // Rebuilds the working cloud (points, colors, pointCameras, tree; normals
  // are left to the normal estimation) from the source points that have a
  // visibility row. The grid of closed cells [x, x + voxel] x ... starts at
  // the bounding box's minimum corner and steps by adding the edge in single
  // precision, x outermost; a point on a shared face counts in every cell
  // that touches it. Each cell with more than minPoints members (a negative
  // minPoints lets none through) whose centroid has no coordinate exactly 0
  // becomes one working point: the centroid, the per-channel median colour
  // and the union of the members' camera lists.
  //
  // The result is exactly that of visiting every grid cell and querying the
  // source R-tree with its box, in the tree's query order, but only occupied
  // cells are visited. A non-positive edge of a cloud with extent, or a step
  // that no longer advances a coordinate, prints a line and leaves the
  // working cloud empty.
  static void filterWithVoxels(ModelObj* model, float voxel, int minPoints);

  // Normal estimation over the k nearest working points (k truncated), logged
  // as "estimateNormals".
  static void estimateNormals(ModelObj* model, float k);

  // Turns every working normal towards the cameras that saw its point: a
  // camera votes "flip" when its viewing direction d has d . n > 0, else
  // "keep"; unless keep wins, the normal is negated (a tie, and a point
  // without any vote, flips). A failed (NaN) normal becomes (1, 1, 1) first.
  // Prints "countFlip :" with the votes so far for a point without a camera
  // list. Logged as "ajustNormals"; a model without points or cameras returns
  // after the begin line.
  static void ajustNormals(ModelObj* model);

  // Does nothing.
  static void radiusOutlierRemoval(ModelObj* model, float, int);

 private:
  static void filterSnapshot(ModelObj* model, const SourceSnapshot& source, float voxel, int minPoints);
};

// Sum of a[i] * b[i] for i < n, in single precision.
float dot_product(const float* a, const float* b, int n);
// The plain dot product of two 3-vectors (no angle is computed).
float angelBetweenVectors(const float* a, const float* b);
// True when the normal points away from the viewing direction's camera (d . n > 0).
bool is_flip_normal(const float* direction, const float* normal);
void flipNormal(float* v);

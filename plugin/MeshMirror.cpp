#include "plugin/MeshMirror.h"

#include <algorithm>

#include "slam/LiveSLAMWrapper.h"

namespace ormo::slam {

bool MeshMirror::refreshFrom(velan::LiveSLAMWrapper& engine) {
  // One engine call: a build that ends between a size query and a data
  // query could otherwise hand over more than was sized for.
  std::vector<float> vertices, indices, colours;
  if (!engine.copyMesh(vertices, indices, colours)) return false;
  Counts counts;
  counts.vertices = vertices.size() / 3;
  counts.indices = indices.size();
  counts.colours = colours.size() / 3;
  std::lock_guard<std::mutex> lock(mirrorMutex);
  meshCounts = counts;
  meshVertices.swap(vertices);
  meshIndices.swap(indices);
  meshColors.swap(colours);
  return true;
}

MeshMirror::Counts MeshMirror::counts() const {
  std::lock_guard<std::mutex> lock(mirrorMutex);
  return meshCounts;
}

void MeshMirror::copyTo(float* vertices, float* indices, float* colours, const Counts& limit) const {
  std::lock_guard<std::mutex> lock(mirrorMutex);
  std::copy_n(meshVertices.begin(), std::min(meshVertices.size(), 3 * limit.vertices), vertices);
  std::copy_n(meshIndices.begin(), std::min(meshIndices.size(), limit.indices), indices);
  std::copy_n(meshColors.begin(), std::min(meshColors.size(), 3 * limit.colours), colours);
}

}  // namespace ormo::slam

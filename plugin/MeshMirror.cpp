#include "plugin/MeshMirror.h"

#include <algorithm>

#include "slam/LiveSLAMWrapper.h"

namespace ormo::slam {

bool MeshMirror::refreshFrom(velan::LiveSLAMWrapper& engine) {
  int vertexCount = 0, indexCount = 0, colourCount = 0;
  if (!engine.getMeshVerticesSize(vertexCount, indexCount, colourCount)) return false;
  Counts counts;
  counts.vertices = static_cast<std::size_t>(std::max(0, vertexCount));
  counts.indices = static_cast<std::size_t>(std::max(0, indexCount));
  counts.colours = static_cast<std::size_t>(std::max(0, colourCount));
  std::vector<float> vertices(3 * counts.vertices, 0.0f), indices(counts.indices, 0.0f),
      colours(3 * counts.colours, 0.0f);
  const bool filled = engine.getMeshVertices(vertices.data(), indices.data(), colours.data());
  std::lock_guard<std::mutex> lock(mirrorMutex);
  meshCounts = counts;
  meshVertices.swap(vertices);
  meshIndices.swap(indices);
  meshColors.swap(colours);
  return filled;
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

// An octree built the way a run builds it, from samples of a sphere, for the
// tests of the transfer operators, the Laplacian system and the evaluation.
#pragma once

#include <memory>
#include <vector>

#include "Reconstruction/src/Poisson/Octree.h"
#include "SphereSamples.h"

namespace poisson_test {

using Tree = poisson::Octree<2, true>;

// setTree, ClipTree and finalize on count samples of a sphere at the given
// depth with the system's other settings (minimum depth, samples per node 3,
// point weight 1, boundary type 1).
inline std::unique_ptr<Tree> sphereTree(int depth, int count, int minDepth = 3) {
  static std::vector<float> records;
  records = sphereRecords(Sphere{0.2, 0.1, -0.3, 1.0}, count);
  auto tree = std::make_unique<Tree>();
  tree->boundaryType = 1;
  tree->bsplineData.set(depth, true, 1);
  tree->setTree(nullptr, recordPointers(records), depth, minDepth, depth - 2, 3.0f, 1.0f, false, false, 1.0f, 1,
                poisson::XForm4x4::Identity());
  tree->ClipTree();
  tree->finalize(depth);
  return tree;
}

}  // namespace poisson_test

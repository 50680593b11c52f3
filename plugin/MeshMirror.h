// The consistent copy of the engine's mesh that the host reads.
//
// The frame road refreshes it from the engine; host threads read its counts
// and copy its arrays. Counts and arrays always change together, so a read
// sees one mesh whole.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace velan {
class LiveSLAMWrapper;
}

namespace ormo::slam {

class MeshMirror {
 public:
  // Entry counts of the three arrays: vertices and colours of 3 floats each,
  // indices of 1 float (3 per triangle).
  struct Counts {
    std::size_t vertices = 0, indices = 0, colours = 0;
  };

  // Takes the engine's mesh when the engine reports one: the counts and
  // arrays are replaced together. True when the engine filled the arrays.
  bool refreshFrom(velan::LiveSLAMWrapper& engine);
  Counts counts() const;
  // Copies at most `limit` entries of each array (the counts the caller
  // sized its arrays for).
  void copyTo(float* vertices, float* indices, float* colours, const Counts& limit) const;

 private:
  mutable std::mutex mirrorMutex;  // guards meshCounts and the three arrays
  Counts meshCounts;
  std::vector<float> meshVertices;
  std::vector<float> meshIndices;
  std::vector<float> meshColors;
};

}  // namespace ormo::slam

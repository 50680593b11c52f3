// Renders a trajectory into a sequence folder (layout in SequenceFiles.h).
#pragma once

#include "tools/scene/Renderer.h"
#include "tools/scene/SequenceFiles.h"
#include "tools/scene/Trajectory.h"

#include <functional>
#include <string>

namespace scene {

struct SequenceSettings {
  RenderSettings render;
  double fps = 30.0;
  // Allow a folder that is not empty. Files of an earlier sequence in it
  // (frames, depth images, ground truth, intrinsics) are removed first, so no
  // stale frame survives past the new sequence's end; other files stay.
  bool overwrite = false;
  // Called after each frame with the number of frames written so far.
  std::function<void(int written, int total)> progress;
};

// The refusal to write into a folder that is not empty.
class FolderNotEmpty : public FileError {
 public:
  using FileError::FileError;
};

// Creates the folder (and missing parents) or checks an existing one. Throws
// FileError when it cannot be created or is not a folder, FolderNotEmpty when
// it is not empty and overwrite is off.
void prepareSequenceFolder(const std::string& folder, bool overwrite);

// Throws FileError (folder or file problems) or std::invalid_argument (no
// poses, a camera that does not fit the renderer, fps not positive).
void writeSequence(const std::string& folder, const Scene& scene, const PinholeCamera& camera, const Trajectory& poses,
                   const SequenceSettings& settings = SequenceSettings());

}  // namespace scene

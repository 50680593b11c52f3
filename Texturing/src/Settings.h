// The options of one texturing run, handed by constant reference to the
// pipeline steps. The defaults are the values the mesh build uses.
#pragma once

namespace tex {

struct Settings {
  // 0: projected face area; 1: gradient magnitude integral over the face.
  int data_term = 1;
  // 0: Potts model.
  int smoothness_term = 0;
  // 0: none; 1: Gaussian damping; 2: Gaussian clamping of photometric outliers.
  int outlier_removal = 0;
  // Ray-cast occlusion test in the data costs.
  bool geometric_visibility_test = true;
  bool global_seam_leveling = false;
  bool local_seam_leveling = false;
  bool hole_filling = true;
  bool keep_unseen_faces = false;
};

}  // namespace tex

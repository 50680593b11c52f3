// The texturing run: every stage in pipeline order, from a triangle mesh and
// the calibrated views of its scene to the textured OBJ model with its MTL
// file, one JPEG per texture atlas and the timings file:
//   mesh (prepared) -> views -> face adjacency graph -> data costs and view
//   selection -> texture patches with hole filling -> validity masks or seam
//   levelling -> texture atlases -> OBJ model and files.
//
// A run that stops (missing destination folder, no usable view, an invalid
// camera file, a labeling that does not fit) has written its message to the
// error stream and writes no file; the run then returns false. Other
// failures (unreadable or unwritable files) throw the texturing's exceptions
// to the caller.
#pragma once

#include <functional>
#include <string>

#include "Texturing/src/Settings.h"
#include "Texturing/src/views/TextureViewGeneration.h"
#include "ivm/mesh.h"

// The settings of one texturing run; the values are those the mesh build uses.
struct Arguments {
  std::string scene_descriptor;
  std::string output_prefix;
  std::string data_cost_file;
  std::string labeling_file;
  tex::Settings settings;
  bool write_timings = true;
  bool write_intermediate_results = false;
  bool write_view_selection_model = false;
};

namespace tex {

// Gives the run its mesh as prepared_mesh leaves it. The run asks for it
// only once the destination folder is known to exist, so a source that
// fails cannot hide a stop for a missing folder.
using MeshSource = std::function<ivm::TriangleMesh::Ptr()>;

// The mesh's first stage: duplicate faces removed, normals computed.
ivm::TriangleMesh::Ptr prepared_mesh(ivm::TriangleMesh::Ptr mesh);

// The whole run: the mesh from load_mesh, views from args.scene_descriptor
// (the camera files named in camera_files with their images of width ×
// height pixels), output files args.output_prefix + ".obj", ".mtl", one JPEG
// per atlas and "_timings.csv". True when the model was written, false when
// the run stopped (see above).
bool run_texturing(const MeshSource& load_mesh, const CameraFileList& camera_files, int width, int height,
                   const Arguments& args);

}  // namespace tex

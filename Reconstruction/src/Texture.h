// The door from the reconstruction's model into the texturing pipeline: the
// model's mesh and cameras as the texturing run takes them (the mesh, camera
// files beside the keyframe images, their names), the run with the mesh
// build's settings, and a single-camera projection of the vertices.
//
// A texturing run that stops (missing destination folder, no usable view,
// an invalid camera file, a labeling that does not fit) has written its
// message to the error stream and writes no file; the run then returns
// normally. Other failures (unreadable or unwritable files) throw the
// texturing's exceptions to the caller.
#pragma once

#include <string>
#include <vector>

#include "Reconstruction/src/CameraModel.h"
#include "Reconstruction/src/ModelObj.h"
#include "Texturing/src/TexturingRun.h"
#include "ivm/mesh.h"

// The model's vertices and the faces of its first group as a prepared
// texturing mesh (duplicate faces removed, normals computed).
ivm::TriangleMesh::Ptr load_and_prepare_mesh_from_obj(const ModelObj* model);

class Texture {
 public:
  // One ".cam" file per camera in the model's folder, named after its image.
  static void prepareCamFiles(ModelObj* model);
  // The names (no folder) prepareCamFiles gives the camera files.
  static std::vector<std::string> camFileNames(const ModelObj& model);

  // The texturing run with the mesh build's settings: views from the camera
  // files of the model's cameras and their images of width × height pixels,
  // output files folder + name + ".obj", ".mtl", one JPEG per atlas and
  // "_timings.csv". True when the model was written, false when the run
  // stopped (see above).
  bool largeScaleProjection(ModelObj* model, std::string name, int width, int height, bool keep_unseen_faces);
  // The run with explicit arguments (the fields of args are used as given).
  bool largeScaleProjection(ModelObj* model, const Arguments& args, int width, int height);

  // Texture coordinates of every vertex in the model's last camera; the
  // first group is named after that camera's image and a material of that
  // name is added. Nothing without a camera or a group.
  void projectTextureToOBJ(ModelObj* model);
  void projectTextureToModelObj(ModelObj* model, CameraModel* camera);
};

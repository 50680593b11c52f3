// Driver of the point-cloud and surface reconstruction that the engine's
// mesh build runs.
//
// The source cloud grows with every scanned keyframe; a build loads the
// cameras and visibility of its record, prepares the cloud (voxel filter,
// normals, orientation) and then runs the surface steps, whose order is
// guarded by a state number: an out-of-order step prints one line and does
// nothing. reconstruct runs the screened Poisson solver on the working cloud
// and puts its mesh into the model; trim cuts that mesh where its estimated
// sample depth is low. The texturing steps give the mesh texture
// coordinates from the last camera (projectTextureSimple) and run the
// multi-view texturing, which writes a textured OBJ model with its MTL file,
// JPEG atlases and timings into the model's folder (projectTextureMultiple).
//
// Threads: fillInRTree runs on the engine's mapping thread and may overlap a
// build; the model's source cloud takes its own lock for it, and a build
// works on a copy of the source points its record has visibility for. The
// build steps run one build at a time on the engine's build task.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Reconstruction/src/ModelObj.h"
#include "Reconstruction/src/Point3D.h"
#include "Reconstruction/src/Poisson/PoissonReconstruction.h"
#include "vision/com/ReconstructionParameters.h"
#include "vision/com/VoxelSettings.h"

class Reconstructor {
 public:
  // Build steps in the order they must run.
  enum State { kNew = 0, kPrepared = 1, kReconstructed = 2, kTrimmed = 3, kSaved = 4 };

  // Empty model, nothing prepared, voxel settings 700, 0.02, 2.
  Reconstructor();
  // A driver whose source cloud is loaded from path: an NVM bundle when the
  // path contains ".nvm", else a keyframe-map YAML file when it contains
  // ".yaml" (keyframe images "keyframe_*"), else nothing. An unreadable path
  // prints "Error no file in found" and leaves the driver empty.
  Reconstructor(std::string path, cv::Mat cameraMatrix, cv::Mat distortion);
  ~Reconstructor();
  Reconstructor(const Reconstructor&) = delete;
  Reconstructor& operator=(const Reconstructor&) = delete;

  void setVoxelSettings(int divisions, int minPoints, float value);

  // Appends a keyframe's world points and colours (equal length) to the source cloud.
  void fillInRTree(const std::vector<cv::Point3f>& points, const std::vector<cv::Point3f>& colors);

  // Cameras, visibility and folder of the coming build.
  void loadReconstructionData(ormo::com::ReconstructionParameters params, std::string prefix, std::string folder);

  // Voxel filter with voxelSettings, normals from the larger of minNeighbours
  // and 30 * minPoints neighbours, orientation by the cameras; state 1 from
  // any state; a new solver object takes the working points and normals. The
  // first, second and fourth arguments are not read.
  void prepareCloud(int, std::string, int minNeighbours, int);

  // Surface of the prepared cloud into the model's vertices and one group
  // "untextureds"; the working visibility is emptied. Prints
  // "Error: need to call prepareCloud function befor reconstruct" and changes
  // nothing when nothing was prepared.
  void reconstruct(int depth, float scale, int samplesPerNode);

  // Trims the reconstructed surface (from the untrimmed one each time) into
  // the model; prints "Error: need to call reconstruct function before trim"
  // and changes nothing when nothing was reconstructed.
  void trim();

  // One colour per vertex (channels 0 to 255 in source order): that of the
  // first working point within 0.07, (0, 0, 0) where none is.
  std::vector<cv::Point3f> getMeshColors(const std::vector<sr::Point3D_<float>>& vertices) const;

  // Texture coordinates of every vertex in the last camera of the model.
  void projectTextureSimple();
  // Camera files beside the keyframe images, then the textured model files
  // folder + name + ".obj", ".mtl", one JPEG per atlas and "_timings.csv";
  // keepUnseenFaces keeps faces no view sees on a black placeholder. A run
  // that stops (its message on the error stream) writes no file, not even
  // the camera files; other failures of the texturing throw to the caller.
  void projectTextureMultiple(std::string name, int width, int height, bool keepUnseenFaces);
  // prefix + ".obj" and prefix + ".mtl" of the model; state 4. Always empty.
  std::vector<std::string> saveModel(std::string prefix);
  // The source cloud's files; always true.
  bool saveSourceCloud(std::string path);
  void loadYamlSlam(std::string path, std::string prefix, std::string folder, cv::Mat K, cv::Mat distortion);
  void loadYaml(std::string path, std::string prefix, std::string folder);
  void loadNVM(std::string path, std::string folder);
  // Does nothing.
  void save_cams_with_to_ply(ModelObj& model, std::string path);

  const ModelObj& getModel() const { return model; }
  // The OBJ file the last projectTextureMultiple wrote; empty when it wrote none.
  const std::string& getTexturedModel() const { return texturedModel; }
  int getState() const { return state; }
  // The solver object of the current build; null before the first prepareCloud.
  const poisson::PoissonReconstruction* solver() const { return poisson.get(); }

  ormo::com::VoxelSettings voxelSettings;
  std::string path;
  int state = kNew;
  ModelObj model;
  cv::Mat cameraMatrix;
  cv::Mat distortion;
  std::string texturedModel;

 private:
  std::unique_ptr<poisson::PoissonReconstruction> poisson;
};

// Does nothing.
void save_cloud_with_to_ply(ModelObj& model, std::string path, bool withNormals);

// Driver of the point-cloud and surface reconstruction that the engine's
// mesh build runs.
//
// This build is the driver's calling protocol without the surface solver:
// the source cloud grows with every scanned keyframe, the build steps keep
// their order (load, prepare, reconstruct, trim) and report out-of-order
// calls, but reconstruct yields no surface, so a build ends without a mesh.
// The voxel filter, normals, Poisson solver, trimming and texturing replace
// the stand-in steps without changing this interface.
//
// No operation takes a lock: the engine serialises the scanner's appends and
// the build task (see the scanner's build lock).
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Reconstruction/src/ModelObj.h"
#include "Reconstruction/src/Point3D.h"
#include "vision/com/ReconstructionParameters.h"
#include "vision/com/VoxelSettings.h"

class Reconstructor {
 public:
  // Build steps in the order they must run.
  enum State { kNew = 0, kPrepared = 1, kReconstructed = 2, kTrimmed = 3, kSaved = 4 };

  // Empty model, nothing prepared, voxel settings 700, 0.02, 2.
  Reconstructor();
  ~Reconstructor();
  Reconstructor(const Reconstructor&) = delete;
  Reconstructor& operator=(const Reconstructor&) = delete;

  void setVoxelSettings(int divisions, int minPoints, float value);

  // Appends a keyframe's world points and colours (equal length) to the source cloud.
  void fillInRTree(const std::vector<cv::Point3f>& points, const std::vector<cv::Point3f>& colors);

  // Takes the scanned keyframes of the coming build (cameras and visibility) and its folder.
  void loadReconstructionData(ormo::com::ReconstructionParameters params, std::string prefix, std::string folder);

  // Prepares the source cloud for a surface (the first, second and fourth
  // arguments are not read).
  void prepareCloud(int, std::string, int minNeighbours, int);

  // Surface of the prepared cloud into the model's vertices and groups; prints
  // "Error: need to call prepareCloud function befor reconstruct" and changes
  // nothing when nothing was prepared.
  void reconstruct(int depth, float scale, int samplesPerNode);

  // Trims the reconstructed surface; prints "Error: need to call reconstruct
  // function before trim" and changes nothing when nothing was reconstructed.
  void trim();

  // One colour per vertex (channels 0 to 255 in source order), (0, 0, 0)
  // where no source point lies within 0.07.
  std::vector<cv::Point3f> getMeshColors(const std::vector<sr::Point3D_<float>>& vertices) const;

  void projectTextureSimple();
  // Textured model files named folder + name; keepUnseenFaces keeps faces no view sees.
  void projectTextureMultiple(std::string name, int width, int height, bool keepUnseenFaces);
  // Written file names (none in this build).
  std::vector<std::string> saveModel(std::string name);

  const ModelObj& getModel() const { return model; }
  int getState() const { return state; }

  ormo::com::VoxelSettings voxelSettings;
  std::string path;
  int state = kNew;
  ModelObj model;

 private:
  int framesLoaded = 0;
  int minNeighboursPrepared = 0;
};

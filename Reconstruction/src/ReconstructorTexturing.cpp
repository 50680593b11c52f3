// The texturing steps, file writers and loaders of the reconstruction driver.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "Reconstruction/src/LogCenter.h"
#include "Reconstruction/src/Reconstructor.h"
#include "Reconstruction/src/Texture.h"
#include "Reconstruction/src/Utility.h"
#include "kestor/Console.h"
#include "util/fs.h"

// Delegates to the default constructor first, so the early return for an unreadable path still
// leaves a complete, empty driver. The probe lives in its own block and is closed before a loader
// opens the file. The extension tests match anywhere in the path and ".nvm" is tested first, so
// "a.nvm/map.yaml" is loaded as an NVM bundle.
Reconstructor::Reconstructor(std::string path, cv::Mat cameraMatrix, cv::Mat distortion) : Reconstructor() {
  this->cameraMatrix = cameraMatrix;
  this->distortion = distortion;
  {
    std::ifstream probe(path);
    if (!probe.is_open()) {
      zarn::printLine("Error no file in found");
      return;
    }
  }
  const std::string folder = utility::dirname(path);
  if (path.find(".nvm") != std::string::npos) {
    model.loadFromNVM(path, folder);
  } else if (path.find(".yaml") != std::string::npos) {
    model.loadFromYAMLSlam(path, "keyframe_", folder, cameraMatrix, distortion);
  }
  state = kNew;
}

void Reconstructor::projectTextureSimple() {
  Texture texture;
  texture.projectTextureToOBJ(&model);
}

// Clears texturedModel before anything can fail, so after a stopped or throwing run
// getTexturedModel() is empty and does not name the model of an earlier run.
void Reconstructor::projectTextureMultiple(std::string name, int width, int height, bool keepUnseenFaces) {
  texturedModel.clear();
  // A missing destination stops the run before even the camera files are written.
  if (!util::fs::dir_exists(util::fs::dirname(model.folder + name).c_str())) {
    std::cerr << "Destination directory does not exist!" << std::endl;
    return;
  }
  // Has to come before the run, which reads its views from the files that camFileNames lists.
  Texture::prepareCamFiles(&model);
  Texture texture;
  if (!texture.largeScaleProjection(&model, name, width, height, keepUnseenFaces)) {
    // A stopped run leaves no file behind: the camera files go again.
    for (const std::string& file : Texture::camFileNames(model)) std::remove((model.folder + file).c_str());
    return;
  }
  // The same plain concatenation as output_prefix in largeScaleProjection, so the two must change
  // together. No separator is inserted: folder "scan/" and name "mesh" give "scan/mesh.obj".
  texturedModel = model.folder + name + ".obj";
}

// Sets kSaved whatever the state was before.
std::vector<std::string> Reconstructor::saveModel(std::string prefix) {
  model.saveModelToFiles(prefix);
  state = kSaved;
  return {};
}

bool Reconstructor::saveSourceCloud(std::string path) {
  model.saveCloudToFiles(path);
  return true;
}

void Reconstructor::loadYamlSlam(std::string path, std::string prefix, std::string folder, cv::Mat K,
                                 cv::Mat distortion) {
  model.loadFromYAMLSlam(path, prefix, folder, K, distortion);
}

void Reconstructor::loadYaml(std::string path, std::string prefix, std::string folder) {
  LogCenter::getInstance()->logMethodTimeBegin("loadFromYAML");
  model.loadFromYAML(path, prefix, folder);
  LogCenter::getInstance()->logMethodTimeEnd("loadFromYAML");
}

void Reconstructor::loadNVM(std::string path, std::string folder) { model.loadFromNVM(path, folder); }

void Reconstructor::save_cams_with_to_ply(ModelObj&, std::string) {}

void save_cloud_with_to_ply(ModelObj&, std::string, bool) {}

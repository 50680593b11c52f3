#include "Reconstruction/src/Reconstructor.h"

#include <algorithm>

#include "Reconstruction/src/Process.h"
#include "kestor/Console.h"

Reconstructor::Reconstructor() : voxelSettings{700, 0.02f, 2} {}

Reconstructor::~Reconstructor() = default;

void Reconstructor::setVoxelSettings(int divisions, int minPoints, float value) {
  voxelSettings.divisions = divisions;
  voxelSettings.minPoints = minPoints;
  voxelSettings.value = value;
}

void Reconstructor::fillInRTree(const std::vector<cv::Point3f>& points, const std::vector<cv::Point3f>& colors) {
  model.fillInRTree(points, colors);
}

void Reconstructor::loadReconstructionData(ormo::com::ReconstructionParameters params, std::string prefix,
                                           std::string folder) {
  model.loadReconstructionData(params, prefix, folder);
}

void Reconstructor::prepareCloud(int, std::string, int minNeighbours, int) {
  const int minPoints = Process::filterAutoWithVoxels(&model, voxelSettings);
  const float neighbours = static_cast<float>(std::max(static_cast<double>(minNeighbours), 30.0 * minPoints));
  Process::estimateNormals(&model, neighbours);
  Process::ajustNormals(&model);
  state = kPrepared;
}

void Reconstructor::reconstruct(int, float, int) {
  if (state < kPrepared) {
    zarn::printLine("Error: need to call prepareCloud function befor reconstruct");
    return;
  }
  // No surface solver in this build: the reconstruction yields no surface.
  model.vertices.clear();
  model.faceNormals.clear();
  model.groups.clear();
  state = kReconstructed;
}

void Reconstructor::trim() {
  if (state < kReconstructed) {
    zarn::printLine("Error: need to call reconstruct function before trim");
    return;
  }
  state = kTrimmed;
}

std::vector<cv::Point3f> Reconstructor::getMeshColors(const std::vector<sr::Point3D_<float>>& vertices) const {
  return model.getMeshVerticesColor(vertices);
}

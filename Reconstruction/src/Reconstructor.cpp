/*
 * Drives the cloud through preparation, surface solving and trimming, and puts each surface result
 * into the one model it owns. Source data must be loaded first; then prepareCloud, reconstruct and
 * trim follow in that order, guarded by a state whose values are compared by rank.
 */
#include "Reconstruction/src/Reconstructor.h"

#include <algorithm>

#include "Reconstruction/src/LogCenter.h"
#include "Reconstruction/src/Process.h"
#include "kestor/Console.h"

namespace {

// The solver's step lines go to the process-wide log.
class LogCenterSteps final : public poisson::StepLog {
 public:
  void begin(const std::string& step) override { LogCenter::getInstance()->logMethodTimeBegin(step); }
  void end(const std::string& step) override { LogCenter::getInstance()->logMethodTimeEnd(step); }
};

// The solver gets only a pointer to this object; static storage keeps it valid however long a
// solver lives.
LogCenterSteps& logSteps() {
  static LogCenterSteps steps;
  return steps;
}

}  // namespace

Reconstructor::Reconstructor() : voxelSettings{700, 0.02f, 2} {}

Reconstructor::~Reconstructor() = default;

// The settings are read in prepareCloud, so a change has no effect on a cloud already prepared.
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
  // With minPoints 2 at least 60 neighbours are used; a minNeighbours of 100 raises that to 100.
  const float neighbours = static_cast<float>(std::max(static_cast<double>(minNeighbours), 30.0 * minPoints));
  Process::estimateNormals(&model, neighbours);
  Process::ajustNormals(&model);
  // Built last because the solver takes the points together with their oriented normals. It
  // replaces any earlier solver, and the state falls back so that trim waits for a new
  // reconstruct.
  auto next = std::make_unique<poisson::PoissonReconstruction>(model.points, model.normals);
  next->logCenter = &logSteps();
  poisson = std::move(next);
  state = kPrepared;
}

void Reconstructor::reconstruct(int depth, float scale, int samplesPerNode) {
  if (state < kPrepared || !poisson) {
    zarn::printLine("Error: need to call prepareCloud function befor reconstruct");
    return;
  }
  poisson->reconstruct(depth, depth, 1.0f, 1, scale, depth, depth, samplesPerNode, false, false, true, false);
  poisson->fillModelObj(model);
  for (std::vector<int>& cameras : model.pointCameras) cameras.clear();
  model.pointCameras.clear();
  // The per-point keyframe lists served the voxel filter; kept until the
  // next build they would hold an entry per recorded point and keyframe.
  std::vector<std::vector<int>>().swap(model.sourcePointCameras);
  state = kReconstructed;
}

void Reconstructor::trim() {
  if (state < kReconstructed) {
    zarn::printLine("Error: need to call reconstruct function before trim");
    return;
  }
  // Triangles are requested because fillModelObj uses only the first three indices of a polygon
  // and would lose part of a cut quad. The call works on copies of the solver's mesh, so a
  // repeated trim starts from the untrimmed surface again.
  poisson->trimmSurface(3.5f, 0, 0.01f, true);
  poisson->fillModelObj(model);
  state = kTrimmed;
}

std::vector<cv::Point3f> Reconstructor::getMeshColors(const std::vector<sr::Point3D_<float>>& vertices) const {
  return model.getMeshVerticesColor(vertices);
}

#include "slam/EngineMeshBuild.h"

#include <chrono>
#include <exception>
#include <string>

#include "Reconstruction/src/Reconstructor.h"
#include "kestor/Console.h"
#include "slam/util/EngineThreadStart.h"
#include "slam/scanner/VelScanner.h"

namespace velan {

namespace {

cv::Mat cameraMatrixOf(const Eigen::Matrix3f& K) {
  return (cv::Mat_<double>(3, 3) << K(0, 0), 0, K(0, 2), 0, K(1, 1), K(1, 2), 0, 0, 1);
}

// Gives the scanner's build lock back when the build task leaves, on every way out.
class BuildLockRelease {
 public:
  explicit BuildLockRelease(scanner::VelScanner& scanner) : scanner(scanner) {}
  ~BuildLockRelease() { scanner.releaseBuildLock(); }
  BuildLockRelease(const BuildLockRelease&) = delete;
  BuildLockRelease& operator=(const BuildLockRelease&) = delete;

 private:
  scanner::VelScanner& scanner;
};

}  // namespace

EngineMeshBuild::EngineMeshBuild(int width, int height, const Eigen::Matrix3f& K)
    : width(width), height(height), cameraMatrix(cameraMatrixOf(K)) {
  scanner = std::make_unique<scanner::VelScanner>(cameraMatrix.clone());
  scanner->setFrameSize(width, height);
  reconstructor = std::make_unique<Reconstructor>();
}

EngineMeshBuild::~EngineMeshBuild() { waitForBuildEnd("wait til reconstruction ready"); }

void EngineMeshBuild::waitForBuildEnd(const char* message) {
  waitForMeshBuild(message);
  if (buildFuture.valid()) buildFuture.wait();
}

void EngineMeshBuild::waitForMeshBuild(const char* message) {
  if (!scanner) return;
  bool reported = false;
  while (!scanner->tryHoldBuildLockFor(std::chrono::milliseconds(100))) {
    if (!reported) zarn::printLine(message);
    reported = true;
  }
  scanner->releaseBuildLock();
}

void EngineMeshBuild::scanKeyframe(const ormo::com::KeyFrameRAWData& record) {
  // The keyframe's files take far longer than the record's change and are
  // written without the scanner lock; readers go by the record, which
  // takes the keyframe in only after its files are complete.
  scanner::KeyframeSlot slot;
  {
    std::lock_guard<std::mutex> lock(scannerMutex);
    slot = scanner->reserveKeyframe(m_keyframeFiles);
  }
  scanner::PreparedKeyframe prepared = scanner::VelScanner::prepareKeyframe(record, slot);
  std::lock_guard<std::mutex> lock(scannerMutex);
  scanner->recordKeyframe(reconstructor.get(), record, std::move(prepared), slot);
  ++scannedKeyFrames;
  startReconstructionWithScannerHeld();
}

bool EngineMeshBuild::startReconstruction() {
  std::lock_guard<std::mutex> lock(scannerMutex);
  return startReconstructionWithScannerHeld();
}

bool EngineMeshBuild::startReconstructionWithScannerHeld() {
  if (!scanner->tryHoldBuildLock()) {
    zarn::printLine("startReconstruction::skip building mesh");
    return false;
  }
  const std::string name = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  if (m_buildMesh) {
    // The previous task has given the lock back, so at most its return is
    // left (freeing its copy of the scan). Waiting for it, rather than
    // starting nothing, keeps this keyframe's build: when it is the scan's
    // last keyframe no later build would take it in.
    if (buildStarted) buildFuture.wait();
    ormo::com::ReconstructionParameters parameters = scanner->getReconstructionParameters();
    buildFolder = scanner->getScannerPath();
    // The build lock now belongs to the task, which releases it when it ends;
    // a task that cannot be started gives it back here.
    try {
      thread_start::admit();
      buildFuture =
          std::async(std::launch::async, &EngineMeshBuild::startBuildMesh, this, std::move(parameters), name);
    } catch (const std::exception& e) {
      scanner->releaseBuildLock();
      zarn::printLine("startReconstruction: cannot start the mesh build: ", e.what());
      return false;
    }
    buildStarted = true;
  } else {
    scanner->releaseBuildLock();
  }
  return true;
}

bool EngineMeshBuild::meshBuildTaskRunning() {
  // The mapping thread starts build tasks holding scannerMutex.
  std::lock_guard<std::mutex> lock(scannerMutex);
  return buildStarted && buildFuture.valid() &&
         buildFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool EngineMeshBuild::startBuildMesh(ormo::com::ReconstructionParameters parameters, std::string name) {
  // Runs on its own task and owns the build lock: nothing may leave it, and
  // the lock is released on every way out.
  BuildLockRelease release(*scanner);
  try {
    BuiltMesh mesh;
    if (meshBuildStandIn) {
      if (!meshBuildStandIn(parameters, mesh)) return false;
    } else if (!buildSurface(parameters, mesh)) {
      return false;  // the previous mesh stays
    }
    // Trimming can cut a sparse surface away whole: an empty mesh would
    // replace the host's last one and be textured into an empty model.
    if (mesh.indices.empty()) {
      zarn::printLine("startBuildMesh: the surface has no triangle left; the previous mesh stays");
      return false;
    }
    meshVertices = std::move(mesh.vertices);
    meshIndices = std::move(mesh.indices);
    // Without vertex colours no colours of an earlier mesh stay paired with these vertices.
    meshColors = m_vertexColors ? std::move(mesh.colors) : std::vector<cv::Point3f>();
    // The surface is kept even when a texturing step fails.
    if (!meshBuildStandIn) textureSurface(parameters, name);
    return true;
  } catch (const std::exception& e) {
    zarn::printLine("startBuildMesh: ", e.what());
  } catch (...) {
    zarn::printLine("startBuildMesh: unknown error");
  }
  return false;
}

bool EngineMeshBuild::buildSurface(const ormo::com::ReconstructionParameters& parameters, BuiltMesh& mesh) {
  const std::string prefix = "frame-";
  const std::string folder = buildFolder;
  BuildSettings settings;
  {
    std::lock_guard<std::mutex> lock(voxelSettingsMutex);
    reconstructor->voxelSettings = voxelSettings;
    settings = buildSettings;
  }
  reconstructor->loadReconstructionData(parameters, prefix, folder);
  reconstructor->prepareCloud(settings.prepare, folder, static_cast<int>(settings.normalMinNeighbours), 0);
  reconstructor->reconstruct(settings.depth, settings.scale, settings.samplesPerNode);
  if (reconstructor->getModel().vertices.empty()) return false;
  reconstructor->trim();
  const ModelObj& model = reconstructor->getModel();
  mesh.vertices = model.vertices;
  for (const ModelObj::GroupModel& group : model.groups)
    for (const ModelObj::FaceModel& face : group.faces)
      mesh.indices.insert(mesh.indices.end(), face.vertexIndex, face.vertexIndex + 3);
  if (m_vertexColors) {
    mesh.colors = reconstructor->getMeshColors(mesh.vertices);
    zarn::printLine("colors size: ", mesh.colors.size());
  }
  return true;
}

void EngineMeshBuild::textureSurface(const ormo::com::ReconstructionParameters& parameters, const std::string& name) {
  // The texturing writes camera files and the model into the scanner folder;
  // without one they would land in the file system's root.
  if (buildFolder.empty()) {
    zarn::printLine("startBuildMesh: no scanner folder, so no textured model is written");
    return;
  }
  if (m_keyframeFiles) reconstructor->projectTextureSimple();
  zarn::printLine("m_multiTexturing: ", m_multiTexturing ? 1 : 0);
  if (m_multiTexturing)
    reconstructor->projectTextureMultiple("textured_" + name, parameters.width, parameters.height,
                                          !m_removeUnseenFaces);
}

bool EngineMeshBuild::getMeshVerticesSize(int& vertexCount, int& indexCount, int& colorCount) {
  // Read-outs never wait: a keyframe hand-off or a build under way gives false.
  std::unique_lock<std::mutex> lock(scannerMutex, std::try_to_lock);
  if (!lock.owns_lock() || !scanner->tryHoldBuildLock()) return false;
  vertexCount = static_cast<int>(meshVertices.size());
  indexCount = static_cast<int>(meshIndices.size());
  colorCount = static_cast<int>(meshColors.size());
  scanner->releaseBuildLock();
  return vertexCount >= 1;
}

bool EngineMeshBuild::getMeshVertices(float* vertices, float* indices, float* colors) {
  std::unique_lock<std::mutex> lock(scannerMutex, std::try_to_lock);
  if (!lock.owns_lock() || !scanner->tryHoldBuildLock()) return false;
  fillMeshArrays(vertices, indices, colors);
  scanner->releaseBuildLock();
  return true;
}

void EngineMeshBuild::fillMeshArrays(float* vertices, float* indices, float* colors) const {
  for (std::size_t i = 0; i < meshVertices.size(); ++i) {
    vertices[3 * i] = meshVertices[i].x;
    vertices[3 * i + 1] = meshVertices[i].y;
    vertices[3 * i + 2] = meshVertices[i].z;
  }
  for (std::size_t i = 0; i < meshColors.size(); ++i) {
    colors[3 * i] = meshColors[i].z / 255.0f;
    colors[3 * i + 1] = meshColors[i].y / 255.0f;
    colors[3 * i + 2] = meshColors[i].x / 255.0f;
  }
  for (std::size_t j = 0; j < meshIndices.size(); ++j) indices[j] = static_cast<float>(meshIndices[j]);
}

bool EngineMeshBuild::copyMesh(std::vector<float>& vertices, std::vector<float>& indices,
                               std::vector<float>& colors) {
  std::unique_lock<std::mutex> lock(scannerMutex, std::try_to_lock);
  if (!lock.owns_lock() || !scanner->tryHoldBuildLock()) return false;
  const bool any = !meshVertices.empty();
  if (any) {
    vertices.resize(3 * meshVertices.size());
    indices.resize(meshIndices.size());
    colors.resize(3 * meshColors.size());
    fillMeshArrays(vertices.data(), indices.data(), colors.data());
  }
  scanner->releaseBuildLock();
  return any;
}

void EngineMeshBuild::resetScanner() {
  std::lock_guard<std::mutex> lock(scannerMutex);
  waitForMeshBuild("wait til reconstruction ready to resetScanner");
  const std::string folder = scanner ? scanner->getScannerPath() : std::string();
  scanner = std::make_unique<scanner::VelScanner>(cameraMatrix.clone());
  // The scanner records keyframes of the engine's size, seen through its camera.
  scanner->setFrameSize(width, height);
  scanner->setScannerPath(folder);
  reconstructor = std::make_unique<Reconstructor>();
  {
    std::lock_guard<std::mutex> settingsLock(voxelSettingsMutex);
    buildSettings = BuildSettings();
  }
  // The voxel settings stay: they are the host's (the defaults unless it set others).
}

void EngineMeshBuild::setScannerPath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(scannerMutex);
  scanner->setScannerPath(folder);
}

std::string EngineMeshBuild::getScannerPath() {
  std::lock_guard<std::mutex> lock(scannerMutex);
  return scanner->getScannerPath();
}

bool EngineMeshBuild::saveCloudMarker() {
  // Held for the whole save: the scanner may not be replaced under the builder.
  std::lock_guard<std::mutex> lock(scannerMutex);
  return scanner->saveCloudMarker();
}

EngineHandle<scanner::VelScanner> EngineMeshBuild::holdScanner() {
  std::unique_lock<std::mutex> lock(scannerMutex);
  return EngineHandle<scanner::VelScanner>(scanner.get(), std::move(lock));
}

EngineHandle<Reconstructor> EngineMeshBuild::holdReconstructor() {
  std::unique_lock<std::mutex> lock(scannerMutex);
  // The build task works on the driver without the scanner lock: the handle
  // waits for it to end and keeps the next one from starting.
  bool reported = false;
  while (!scanner->tryHoldBuildLockFor(std::chrono::milliseconds(100))) {
    if (!reported) zarn::printLine("wait til reconstruction ready to lend the reconstruction");
    reported = true;
  }
  std::unique_lock<BinarySemaphore> build(scanner->buildLock(), std::adopt_lock);
  return EngineHandle<Reconstructor>(reconstructor.get(), std::move(lock), std::move(build));
}

void EngineMeshBuild::setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces,
                                           bool vertexColors) {
  m_buildMesh = build;
  m_multiTexturing = multiTexturing;
  m_removeUnseenFaces = removeUnseenFaces;
  m_vertexColors = vertexColors;
}

void EngineMeshBuild::setReconSettings(const BuildSettings& settings) {
  std::lock_guard<std::mutex> lock(voxelSettingsMutex);
  buildSettings = settings;
}

EngineMeshBuild::BuildSettings EngineMeshBuild::getBuildSettings() const {
  std::lock_guard<std::mutex> lock(voxelSettingsMutex);
  return buildSettings;
}

void EngineMeshBuild::setVoxelSettings(const ormo::com::VoxelSettings& settings) {
  std::lock_guard<std::mutex> lock(voxelSettingsMutex);
  voxelSettings = settings;
}

ormo::com::VoxelSettings EngineMeshBuild::getVoxelSettings() const {
  std::lock_guard<std::mutex> lock(voxelSettingsMutex);
  return voxelSettings;
}

}  // namespace velan

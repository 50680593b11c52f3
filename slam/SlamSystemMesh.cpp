// Scanner hand-off and mesh build.
#include <chrono>
#include <exception>
#include <string>

#include "Reconstruction/src/Reconstructor.h"
#include "slam/Frame.h"
#include "slam/EngineThreadStart.h"
#include "slam/KeyFrameGraph.h"
#include "slam/SlamSystem.h"
#include "slam/scanner/VelScanner.h"
#include "kestor/Console.h"

namespace velan {

void SlamSystem::getKeyframeRAWData(Frame* keyframe, ormo::com::KeyFrameRAWData& record) {
  keyFrameGraph->getKeyframeDataOutput(keyframe, record.depthMap, record.pointColors, record.colors, record.pose);
  record.lens.fxi = 1.0f / keyframe->fx(0);
  record.lens.fyi = 1.0f / keyframe->fy(0);
  record.lens.cxi = -keyframe->cx(0) / keyframe->fx(0);
  record.lens.cyi = -keyframe->cy(0) / keyframe->fy(0);
}

void SlamSystem::scanFinishedKeyframe(Frame* keyframe) {
  // The scanner reads three floats per pixel. A keyframe made from grey or
  // four-channel bytes gets a three-channel copy instead of a buffer of
  // another layout (which would be read past its end or scrambled).
  const int pixels = keyframe->width(0) * keyframe->height(0);
  std::vector<float> threeChannels;
  float* rgb = const_cast<float*>(keyframe->imageRGB());
  if (rgb == nullptr || keyframe->channels() != 3) {
    auto useLock = keyframe->getActiveLock();
    threeChannels.resize(static_cast<std::size_t>(pixels) * 3);
    for (int i = 0; i < pixels; ++i) {
      const Eigen::Vector3f c = keyframe->colorOfPixel(i);
      for (int k = 0; k < 3; ++k) threeChannels[static_cast<std::size_t>(3 * i + k)] = c[k];
    }
    rgb = threeChannels.data();
  }

  ormo::com::KeyFrameRAWData record;
  record.rows = keyframe->height(0);
  record.cols = keyframe->width(0);
  record.rgb = rgb;
  getKeyframeRAWData(keyframe, record);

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

bool SlamSystem::startReconstruction() {
  std::lock_guard<std::mutex> lock(scannerMutex);
  return startReconstructionWithScannerHeld();
}

bool SlamSystem::startReconstructionWithScannerHeld() {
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
      buildFuture = std::async(std::launch::async, &SlamSystem::startBuildMesh, this, std::move(parameters), name);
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

bool SlamSystem::meshBuildTaskRunning() {
  // The mapping thread starts build tasks holding scannerMutex.
  std::lock_guard<std::mutex> lock(scannerMutex);
  return buildStarted && buildFuture.valid() &&
         buildFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

namespace {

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

void SlamSystem::setMeshBuildStandIn(MeshBuildStandIn standIn) { meshBuildStandIn = std::move(standIn); }

bool SlamSystem::startBuildMesh(ormo::com::ReconstructionParameters parameters, std::string name) {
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

bool SlamSystem::buildSurface(const ormo::com::ReconstructionParameters& parameters, BuiltMesh& mesh) {
  const std::string prefix = "frame-";
  const std::string folder = buildFolder;
  BuildSettings settings;
  {
    std::lock_guard<std::mutex> lock(voxelSettingsMutex);
    reconstructor->voxelSettings.divisions = voxelDivisions;
    reconstructor->voxelSettings.value = voxelValue;
    reconstructor->voxelSettings.minPoints = voxelMinPoints;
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

void SlamSystem::textureSurface(const ormo::com::ReconstructionParameters& parameters, const std::string& name) {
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

bool SlamSystem::getMeshVerticesSize(int& vertexCount, int& indexCount, int& colorCount) {
  // Read-outs never wait: a keyframe hand-off or a build under way gives false.
  std::unique_lock<std::mutex> lock(scannerMutex, std::try_to_lock);
  if (!lock.owns_lock() || !scanner->tryHoldBuildLock()) return false;
  vertexCount = static_cast<int>(meshVertices.size());
  indexCount = static_cast<int>(meshIndices.size());
  colorCount = static_cast<int>(meshColors.size());
  scanner->releaseBuildLock();
  return vertexCount >= 1;
}

bool SlamSystem::getMeshVertices(float* vertices, float* indices, float* colors) {
  std::unique_lock<std::mutex> lock(scannerMutex, std::try_to_lock);
  if (!lock.owns_lock() || !scanner->tryHoldBuildLock()) return false;
  fillMeshArrays(vertices, indices, colors);
  scanner->releaseBuildLock();
  return true;
}

void SlamSystem::fillMeshArrays(float* vertices, float* indices, float* colors) const {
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

bool SlamSystem::copyMesh(std::vector<float>& vertices, std::vector<float>& indices, std::vector<float>& colors) {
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

void SlamSystem::resetScanner() {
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
  // The voxel settings stay: they are the host's (500, 0.02, 2 unless it set others).
}

void SlamSystem::setScannerPath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(scannerMutex);
  scanner->setScannerPath(folder);
}

std::string SlamSystem::getScannerPath() {
  std::lock_guard<std::mutex> lock(scannerMutex);
  return scanner->getScannerPath();
}

bool SlamSystem::saveCloudMarker() {
  // Held for the whole save: the scanner may not be replaced under the builder.
  std::lock_guard<std::mutex> lock(scannerMutex);
  return scanner->saveCloudMarker();
}

void SlamSystem::setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors) {
  m_buildMesh = build;
  m_multiTexturing = multiTexturing;
  m_removeUnseenFaces = removeUnseenFaces;
  m_vertexColors = vertexColors;
}

void SlamSystem::getLastKeyFrameDepth(cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                                      std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose,
                                      cv::Mat& image) {
  try {
    if (!keyFrameGraph->getDataFromLastKeyFrame()) return;
    depth = keyFrameGraph->getDepthMap();
    pointColors = keyFrameGraph->lastKFPointColors;
    pixelColors = keyFrameGraph->lastKFPixelColors;
    pose = keyFrameGraph->lastKFPose;
    image = keyFrameGraph->lastKFImage.clone();
  } catch (const std::exception& e) {
    zarn::printLine("getLastKeyFrameDepth(): ", e.what());
  }
}

void SlamSystem::getInfosFromKeyframe(int index, cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                                      std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose) {
  try {
    keyFrameGraph->getDataFromKeyframe(index, depth, pointColors, pixelColors, pose);
  } catch (const std::exception& e) {
    zarn::printLine("getDataFromKeyframe(): ", e.what());
  }
}

void SlamSystem::getKeyframe(int index, cv::Mat& image) { keyFrameGraph->getKeyframe(index, image); }

void SlamSystem::storeDepthMap(std::string folder) { keyFrameGraph->storeDepthMap(folder, {}); }

void SlamSystem::keyframeGraphDumpMap(std::string& folder) { keyFrameGraph->dumpMap(folder); }

void SlamSystem::setReconSettings(int prepare, int samples, int depth, float scale, float minNeighbours) {
  std::lock_guard<std::mutex> lock(voxelSettingsMutex);
  buildSettings = {prepare, samples, depth, scale, minNeighbours};
}

void SlamSystem::setReconVoxelSettings(int divisions, int minPoints, float value) {
  std::lock_guard<std::mutex> lock(voxelSettingsMutex);
  voxelDivisions = divisions;
  voxelMinPoints = minPoints;
  voxelValue = value;
}

void SlamSystem::getReconstructionParameters(float* out) const {
  std::lock_guard<std::mutex> lock(voxelSettingsMutex);
  out[0] = static_cast<float>(buildSettings.prepare);
  out[1] = static_cast<float>(buildSettings.samplesPerNode);
  out[2] = static_cast<float>(buildSettings.depth);
  out[3] = buildSettings.scale;
  out[4] = buildSettings.normalMinNeighbours;
}

EngineHandle<scanner::VelScanner> SlamSystem::holdScanner() {
  std::unique_lock<std::mutex> lock(scannerMutex);
  return EngineHandle<scanner::VelScanner>(scanner.get(), std::move(lock));
}

EngineHandle<Reconstructor> SlamSystem::holdReconstructor() {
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

void SlamSystem::getReconstructionVoxelSettings(float* out) const {
  std::lock_guard<std::mutex> lock(voxelSettingsMutex);
  out[0] = static_cast<float>(voxelDivisions);
  out[1] = static_cast<float>(voxelMinPoints);
  out[2] = voxelValue;
}

}  // namespace velan

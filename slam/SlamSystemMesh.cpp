// Scanner hand-off, the mesh build's operations and the keyframe read-outs.
#include <exception>
#include <string>
#include <utility>

#include "slam/frames/Frame.h"
#include "slam/backend/KeyFrameGraph.h"
#include "slam/SlamSystem.h"
#include "kestor/Console.h"

namespace velan {

// Passes finished keyframes to the mesh build and lets callers drive that build and read keyframe
// data back. Control starts on the mapping thread, where finishCurrentKeyframe calls
// scanFinishedKeyframe in scanner mode; that gathers colour, depth, pose and lens values into one
// record and gives it to meshBuild. The build, scanner and settings methods forward to meshBuild,
// which holds their state, with a few converting between plain numbers and settings structs on the
// way. The read-outs at the end go to keyFrameGraph instead.
void SlamSystem::getKeyframeRAWData(Frame* keyframe, ormo::com::KeyFrameRAWData& record) {
  keyFrameGraph->getKeyframeDataOutput(keyframe, record.depthMap, record.pointColors, record.colors, record.pose);
  // The lens is stored inverted, so a pixel becomes a viewing ray by one multiplication and one
  // addition. With fx = 500 and cx = 320, fxi is 0.002 and cxi is -0.64; column 420 gives 0.84 -
  // 0.64 = 0.2, the same as (420 - 320) / 500.
  record.lens.fxi = 1.0f / keyframe->fx(0);
  record.lens.fyi = 1.0f / keyframe->fy(0);
  record.lens.cxi = -keyframe->cx(0) / keyframe->fx(0);
  record.lens.cyi = -keyframe->cy(0) / keyframe->fy(0);
}

// Runs after the depth map has finalised the keyframe. With SLAM on, it is reached just for a
// keyframe whose keyframeIndex is still negative, so finishing a reactivated one does not scan it
// again.
void SlamSystem::scanFinishedKeyframe(Frame* keyframe) {
  // The scanner reads three floats per pixel. A keyframe made from grey or
  // four-channel bytes gets a three-channel copy instead of a buffer of
  // another layout (which would be read past its end or scrambled).
  const int pixels = keyframe->width(0) * keyframe->height(0);
  // Declared outside the branch because record.rgb may point into it until scanKeyframe returns.
  std::vector<float> threeChannels;
  float* rgb = const_cast<float*>(keyframe->imageRGB());
  if (rgb == nullptr || keyframe->channels() != 3) {
    // Held for the pixel copy alone and released at the end of this block, before the graph and
    // the mesh build are called.
    auto useLock = keyframe->getActiveLock();
    threeChannels.resize(static_cast<std::size_t>(pixels) * 3);
    for (int i = 0; i < pixels; ++i) {
      const Eigen::Vector3f c = keyframe->colorOfPixel(i);
      // Channels are interleaved: pixel 2 fills floats 6, 7 and 8.
      for (int k = 0; k < 3; ++k) threeChannels[static_cast<std::size_t>(3 * i + k)] = c[k];
    }
    rgb = threeChannels.data();
  }

  ormo::com::KeyFrameRAWData record;
  record.rows = keyframe->height(0);
  record.cols = keyframe->width(0);
  record.rgb = rgb;
  // Adds the depth, colours, pose and lens; it leaves rows, cols and rgb alone, which is why they
  // are set here.
  getKeyframeRAWData(keyframe, record);

  meshBuild.scanKeyframe(record);
}

// The mesh build's operations, as the engine offers them.

bool SlamSystem::startReconstruction() { return meshBuild.startReconstruction(); }

bool SlamSystem::startBuildMesh(ormo::com::ReconstructionParameters parameters, std::string name) {
  return meshBuild.startBuildMesh(std::move(parameters), std::move(name));
}

bool SlamSystem::meshBuildTaskRunning() { return meshBuild.meshBuildTaskRunning(); }

void SlamSystem::setMeshBuildStandIn(MeshBuildStandIn standIn) { meshBuild.setMeshBuildStandIn(std::move(standIn)); }

bool SlamSystem::getMeshVerticesSize(int& vertexCount, int& indexCount, int& colorCount) {
  return meshBuild.getMeshVerticesSize(vertexCount, indexCount, colorCount);
}

// The pointers carry no lengths, so the caller must size the arrays beforehand, with
// getMeshVerticesSize giving the counts. copyMesh takes vectors instead.
bool SlamSystem::getMeshVertices(float* vertices, float* indices, float* colors) {
  return meshBuild.getMeshVertices(vertices, indices, colors);
}

bool SlamSystem::copyMesh(std::vector<float>& vertices, std::vector<float>& indices, std::vector<float>& colors) {
  return meshBuild.copyMesh(vertices, indices, colors);
}

void SlamSystem::resetScanner() { meshBuild.resetScanner(); }

void SlamSystem::setScannerPath(const std::string& folder) { meshBuild.setScannerPath(folder); }

std::string SlamSystem::getScannerPath() { return meshBuild.getScannerPath(); }

bool SlamSystem::saveCloudMarker() { return meshBuild.saveCloudMarker(); }

void SlamSystem::setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors) {
  meshBuild.setBuildMeshSettings(build, multiTexturing, removeUnseenFaces, vertexColors);
}

EngineHandle<scanner::VelScanner> SlamSystem::holdScanner() { return meshBuild.holdScanner(); }

EngineHandle<Reconstructor> SlamSystem::holdReconstructor() { return meshBuild.holdReconstructor(); }

void SlamSystem::setReconSettings(int prepare, int samples, int depth, float scale, float minNeighbours) {
  // The values are matched by position, so their order has to follow the fields of BuildSettings.
  meshBuild.setReconSettings({prepare, samples, depth, scale, minNeighbours});
}

// Writes five floats, so out must have room for them. Whole numbers stay exact as floats up to
// 16777216.
void SlamSystem::getReconstructionParameters(float* out) const {
  const EngineMeshBuild::BuildSettings settings = meshBuild.getBuildSettings();
  out[0] = static_cast<float>(settings.prepare);
  out[1] = static_cast<float>(settings.samplesPerNode);
  out[2] = static_cast<float>(settings.depth);
  out[3] = settings.scale;
  out[4] = settings.normalMinNeighbours;
}

// Starts from a new VoxelSettings rather than the current one, so a caller changing one value must
// pass the other two as well.
void SlamSystem::setReconVoxelSettings(int divisions, int minPoints, float value) {
  ormo::com::VoxelSettings settings;
  settings.divisions = divisions;
  settings.minPoints = minPoints;
  settings.value = value;
  meshBuild.setVoxelSettings(settings);
}

void SlamSystem::setVoxelSettings(const ormo::com::VoxelSettings& settings) { meshBuild.setVoxelSettings(settings); }

ormo::com::VoxelSettings SlamSystem::getVoxelSettings() const { return meshBuild.getVoxelSettings(); }

// Writes three floats to out, in the order setReconVoxelSettings takes them.
void SlamSystem::getReconstructionVoxelSettings(float* out) const {
  const ormo::com::VoxelSettings settings = meshBuild.getVoxelSettings();
  out[0] = static_cast<float>(settings.divisions);
  out[1] = static_cast<float>(settings.minPoints);
  out[2] = settings.value;
}

void SlamSystem::getLastKeyFrameDepth(cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                                      std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose,
                                      cv::Mat& image) {
  try {
    // Loads the last keyframe's data into the graph's own members, which the lines below copy out,
    // so it must come first. When it reports nothing, the caller's arguments stay as they were.
    if (!keyFrameGraph->getDataFromLastKeyFrame()) return;
    depth = keyFrameGraph->getDepthMap();
    pointColors = keyFrameGraph->lastKFPointColors;
    pixelColors = keyFrameGraph->lastKFPixelColors;
    pose = keyFrameGraph->lastKFPose;
    // Assigning a cv::Mat shares its pixels; the clone gives the caller an image that later loads
    // cannot overwrite.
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
    // Logged under the name of the graph's method, not this one, which matters when searching the
    // output.
    zarn::printLine("getDataFromKeyframe(): ", e.what());
  }
}

void SlamSystem::getKeyframe(int index, cv::Mat& image) { keyFrameGraph->getKeyframe(index, image); }

void SlamSystem::storeDepthMap(std::string folder) { keyFrameGraph->storeDepthMap(folder, {}); }

void SlamSystem::keyframeGraphDumpMap(std::string& folder) { keyFrameGraph->dumpMap(folder); }

}  // namespace velan

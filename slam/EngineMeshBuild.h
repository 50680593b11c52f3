// The engine's mesh build: the scanner that records finished keyframes, the
// surface-reconstruction driver, the asynchronous build task, the mesh of the
// last build and the settings every build reads (mesh switches, solver
// parameters and voxel filter).
//
// Threads: keyframes are handed off on the mapping thread, which starts a
// build after each; the build runs on its own task thread; the read-outs,
// settings and scanner reset come from the frame thread or the thread that
// builds the engine.
//
// Locks:
//   scannerMutex      scanner and reconstructor (replaced by resetScanner),
//                     the scanner's folder, buildStarted and buildFuture;
//   the scanner's build lock  the driver and the mesh arrays while a build
//                     runs (taken by startReconstruction, released by the task);
//   voxelSettingsMutex  buildSettings and voxelSettings (set from any thread,
//                     read by the build task).
// scannerMutex -> build lock (tried, or waited for in bounded steps). The
// switches are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "Reconstruction/src/Point3D.h"
#include "slam/EngineHandle.h"
#include "vision/com/KeyFrameRAWData.h"
#include "vision/com/ReconstructionParameters.h"
#include "vision/com/VoxelSettings.h"

class Reconstructor;

namespace velan {
namespace scanner {
class VelScanner;
}

class EngineMeshBuild {
 public:
  // A mesh as a build hands it over: vertices, three indices per triangle
  // and one colour per vertex (scanner channel order, 0 to 255).
  struct BuiltMesh {
    std::vector<sr::Point3D_<float>> vertices;
    std::vector<std::uint64_t> indices;
    std::vector<cv::Point3f> colors;
  };
  // Test seam: when set, a build calls it in place of the reconstruction's
  // steps; it fills the mesh and returns true, returns false for no mesh, or
  // throws. Set it before the first build.
  using MeshBuildStandIn = std::function<bool(const ormo::com::ReconstructionParameters&, BuiltMesh&)>;

  // The solver's parameters of every later build (reset with the scanner).
  struct BuildSettings {
    int prepare = 50;
    int samplesPerNode = 3;
    int depth = 9;
    float scale = 1.0f;
    float normalMinNeighbours = 7.0f;
  };

  // A scanner for keyframes of width x height seen through K, and a fresh driver.
  EngineMeshBuild(int width, int height, const Eigen::Matrix3f& K);
  // Waits for a running build.
  ~EngineMeshBuild();
  EngineMeshBuild(const EngineMeshBuild&) = delete;
  EngineMeshBuild& operator=(const EngineMeshBuild&) = delete;

  // Records a finished keyframe in the scanner and starts a build (mapping thread).
  void scanKeyframe(const ormo::com::KeyFrameRAWData& record);
  // Starts a build unless one runs; true when it took the build lock.
  bool startReconstruction();
  // The build task's body; true when a mesh was made.
  bool startBuildMesh(ormo::com::ReconstructionParameters parameters, std::string name);
  // Whether the last build task started has not ended yet.
  bool meshBuildTaskRunning();
  // Waits until no build holds the build lock and the last task has returned.
  void waitForBuildEnd(const char* message);
  void setMeshBuildStandIn(MeshBuildStandIn standIn) { meshBuildStandIn = std::move(standIn); }

  // Mesh read-outs: they never wait; false while a keyframe hand-off or a build runs.
  bool getMeshVerticesSize(int& vertexCount, int& indexCount, int& colorCount);
  bool getMeshVertices(float* vertices, float* indices, float* colors);
  bool copyMesh(std::vector<float>& vertices, std::vector<float>& indices, std::vector<float>& colors);

  // A new scanner (keeping its folder) and driver once no build runs; the
  // solver parameters go back to their defaults, the voxel settings stay.
  void resetScanner();
  void setScannerPath(const std::string& folder);
  std::string getScannerPath();
  bool saveCloudMarker();
  EngineHandle<scanner::VelScanner> holdScanner();
  EngineHandle<Reconstructor> holdReconstructor();
  scanner::VelScanner* getScanner() { return scanner.get(); }
  const Reconstructor* getReconstructor() const { return reconstructor.get(); }
  int getScannedKeyFrameCount() const { return scannedKeyFrames; }

  void setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors);
  void setReconSettings(const BuildSettings& settings);
  BuildSettings getBuildSettings() const;
  void setVoxelSettings(const ormo::com::VoxelSettings& settings);
  ormo::com::VoxelSettings getVoxelSettings() const;

 private:
  bool startReconstructionWithScannerHeld();
  // Waits until no build holds the scanner's build lock.
  void waitForMeshBuild(const char* message);
  // The build's surface steps on the reconstruction driver (load, prepare,
  // reconstruct, trim, vertex colours); false when it made no surface.
  bool buildSurface(const ormo::com::ReconstructionParameters& parameters, BuiltMesh& mesh);
  // The build's texturing steps on the surface just made.
  void textureSurface(const ormo::com::ReconstructionParameters& parameters, const std::string& name);
  // Writes the kept mesh into arrays sized for it; the caller holds the build lock.
  void fillMeshArrays(float* vertices, float* indices, float* colors) const;

  const int width;
  const int height;
  // [fx 0 cx; 0 fy cy; 0 0 1], given to every scanner.
  const cv::Mat cameraMatrix;

  // Mesh of the last build, guarded by the scanner's build lock.
  std::vector<sr::Point3D_<float>> meshVertices;
  std::vector<std::uint64_t> meshIndices;
  std::vector<cv::Point3f> meshColors;
  std::atomic<bool> m_buildMesh{true}, m_multiTexturing{true}, m_removeUnseenFaces{true}, m_vertexColors{true};
  // The scanner writes keyframe files, and a build runs the single-view texture projection.
  const bool m_keyframeFiles = true;
  std::unique_ptr<Reconstructor> reconstructor;
  std::unique_ptr<scanner::VelScanner> scanner;
  std::mutex scannerMutex;
  // Scanner folder of the build that runs, read when it started.
  std::string buildFolder;
  MeshBuildStandIn meshBuildStandIn;
  std::atomic<int> scannedKeyFrames{0};

  bool buildStarted = false;
  std::future<bool> buildFuture;

  mutable std::mutex voxelSettingsMutex;
  BuildSettings buildSettings;
  // The host's values, which a scanner reset keeps (a host fits them to how dense its scans are).
  ormo::com::VoxelSettings voxelSettings;
};

}  // namespace velan

// The coordinator's only door into the SLAM engine.
//
// The facade owns the current engine and everything an engine rebuild needs
// (odometry intrinsics and the image size they describe, engine image size,
// scanner mode and folder), turns every frame into an 8-bit grey image of the
// engine's size, and decides per frame whether the engine is initialised with
// it or tracks it.
//
// The camera the engine gets follows its image: intrinsics given for an image
// of another size are scaled by the same per-axis factors that bring such an
// image to the engine's size, so a frame stretched to the engine's size is
// seen through a camera stretched with it.
//
// One plain lock (engineMutex) guards the engine pointer and the facade's
// settings for the whole of every public operation, so an engine is never
// destroyed while another thread is inside it. Public operations never call
// each other; they share private helpers that expect the lock held. Nothing
// the engine owns is lent out bare: read-outs are copies, and the two parts
// that are lent (the scanner and the reconstruction driver) come in an
// EngineHandle that holds this lock and the engine's own for as long as the
// caller keeps it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <sophus/se3.hpp>
#include <sophus/sim3.hpp>

#include "slam/EngineHandle.h"
#include "slam/frames/InputImageStream.h"
#include "slam/SlamSystem.h"
#include "slam/frames/Timestamp.h"
#include "vision/com/VoxelSettings.h"

namespace velan {

class Output3DWrapper;

class LiveSLAMWrapper {
 public:
  static constexpr float kDefaultFx = 544.0f;
  static constexpr float kDefaultFy = 542.0f;
  static constexpr float kDefaultCx = 288.0f;
  static constexpr float kDefaultCy = 239.0f;

  // The stream and output wrapper are not kept. A size that is not a
  // positive multiple of 16 in both directions becomes 640 x 480. The
  // default intrinsics describe an image of the engine's size.
  LiveSLAMWrapper(InputImageStream* stream, Output3DWrapper* output, int height, int width, bool scannerMode,
                  bool lastFlag);
  ~LiveSLAMWrapper();
  LiveSLAMWrapper(const LiveSLAMWrapper&) = delete;
  LiveSLAMWrapper& operator=(const LiveSLAMWrapper&) = delete;

  // Per-frame entry: true only when the engine tracked this frame.
  bool Loop(cv::Mat& image, Eigen::Quaternion<double> prior);
  bool newImageCallback(cv::Mat& image, Timestamp timestamp, Eigen::Quaternion<double> prior);

  void resetAll();
  void resetSlamSystem(int scaleTracking, bool scannerFlag);
  // Intrinsics of an image of the engine's current size.
  void resetCamMatrix(float fx, float fy, float cx, float cy, int scaleTracking);
  // Intrinsics of an image of imageSize pixels (an empty size: the engine's
  // current size); every engine built gets them scaled to its own size.
  void resetCamMatrix(float fx, float fy, float cx, float cy, int scaleTracking, cv::Size2f imageSize);
  // The size of the image the intrinsics describe, as a frame shows it; a
  // size other than the current one rebuilds the engine with the camera
  // scaled from it (true then).
  bool setCameraImageSize(cv::Size2f imageSize);
  void enableSlam(bool on);
  bool isSlamEnabled() const;
  // Offered with no caller: sets the process-wide reset request.
  void requestReset();

  void resetScanner();
  void setScannerMode(bool on);
  void setScannerPath(const std::string& folder);
  // Folder of the current engine's scanner (a copy).
  std::string getScannerPath() const;
  void setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors);
  // The voxel filter's settings of the mesh builds; every engine built later gets them too.
  void setReconstructionVoxelSettings(const ormo::com::VoxelSettings& settings);
  ormo::com::VoxelSettings getVoxelSettings() const;
  // divisions, minimum points, value.
  void getReconstructionVoxelSettings(float* out) const;
  bool saveCloudMarker();
  bool getMeshVerticesSize(int& vertices, int& indices, int& colors);
  bool getMeshVertices(float* vertices, float* indices, float* colors);
  bool copyMesh(std::vector<float>& vertices, std::vector<float>& indices, std::vector<float>& colors);
  void getLastKFDepth(cv::Mat& depth, std::vector<cv::Point3f>& pointColors, std::vector<cv::Point3f>& pixelColors,
                      Sophus::Sim3Group<float>& pose, cv::Mat& image);
  // Camera-to-world pose of the latest tracked frame (with SLAM on: of the
  // last frame registered in the keyframe graph); leaves pose unchanged while
  // there is none.
  void getCurrentPose(Sophus::Sim3Group<float>& pose);
  // Camera-to-world poses of every registered frame, in registration order
  // (offered with no caller).
  void getAllPoses(std::vector<Sophus::Sim3Group<float>>& poses);
  // Offered with no caller: the engine's finalize.
  void finalize();
  // Offered with no caller: does nothing (pose is left as it is).
  void getLastKeyFramePose(Sophus::Sim3Group<double>& pose);
  // Offered with no caller: does nothing.
  void logCameraPose(const Sophus::SE3Group<double>& pose, double timestamp);
  // The 8-bit image (colour or grey) and the depth read-outs of listed
  // keyframe `index`, copies; an index that names no keyframe prints one
  // line and leaves the outputs as they are.
  void getKeyframe(int index, cv::Mat& image);
  void getDataFromKeyframe(int index, cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                           std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose);
  // The current engine's scanner and reconstruction driver, each lent with
  // the locks that keep it in place (see EngineHandle); the driver's handle
  // waits for a running mesh build first. Call nothing else of the facade
  // while a handle lives.
  EngineHandle<scanner::VelScanner> getScannerPtr();
  EngineHandle<Reconstructor> getReconstructorPtr();
  // Starts a mesh build of the scan so far unless one runs; true when it started.
  bool startReconstructionThread();
  // The current engine's mesh-build parameters: prepare, samples per node,
  // depth, scale, minimum normal neighbours (a scanner reset restores the defaults).
  void setReconstructionParameters(int prepare, int samples, int depth, float scale, float minNeighbours);
  void getReconstructionParameters(float* out) const;
  int getKeyFrameSize();

  // Odometry image size handed to the next engine built (no rebuild here;
  // the same size rule as the constructor's).
  void setImageSize(int newWidth, int newHeight);
  // Image size of the current engine, which every frame is brought to.
  int getWidth() const;
  int getHeight() const;
  // The intrinsics as given, and the size of the image they describe.
  float getFx() const;
  float getFy() const;
  float getCx() const;
  float getCy() const;
  cv::Size2f getCameraImageSize() const;
  // Camera matrix of the current engine: the intrinsics scaled to its size.
  Eigen::Matrix3f getEngineCamera() const;
  int getScaleTracking() const;
  int getFrameCounter() const;
  bool isScannerModeOn() const;
  std::string getScannerFolder() const;

  // Read by the coordinator after every frame, from any thread. A frame that
  // fails to track clears it (the coordinator then rebuilds the engine),
  // unless the engine can re-localise against its stored keyframes: then it
  // stays set for up to kRelocalizationFrameLimit lost frames in a row, which
  // feed the engine's relocaliser.
  std::atomic<bool> isInitialized{false};
  static constexpr int kRelocalizationFrameLimit = 150;  // 5 s at 30 frames per second

 private:
  // Helpers for the public operations; each expects engineMutex held.
  bool trackOrInitialise(cv::Mat& image, Timestamp timestamp, Eigen::Quaternion<double> prior);
  void buildEngine(bool scannerFlag);
  void rebuildWithScale(int scale, bool scannerFlag);
  void rebuildAll();
  void resetEngineScanner();
  void setIntrinsics(float fx, float fy, float cx, float cy, int scale, cv::Size2f imageSize);
  Eigen::Matrix3f engineCamera() const;
  // The frame as the engine reads it: grey and colour images of the engine's size, continuous.
  bool prepareFrame(const cv::Mat& image, cv::Mat& grey, cv::Mat& colour) const;

  mutable std::mutex engineMutex;  // slamSystem and every setting below
  std::condition_variable resetSignal;
  std::unique_ptr<SlamSystem> slamSystem;
  float fx = kDefaultFx, fy = kDefaultFy, cx = kDefaultCx, cy = kDefaultCy;
  float cameraImageWidth = 640.0f, cameraImageHeight = 480.0f;  // the image fx ... cy describe
  int width = 640;
  int height = 480;
  int scaleTracking = 1;
  int scannerMode = 0;
  int frameCounter = 0;
  int lostFramesInARow = 0;
  std::string scannerFolder;
  ormo::com::VoxelSettings voxelSettings;
};

}  // namespace velan

// The coordinator's only door into the SLAM engine.
//
// The facade owns the current engine and everything an engine rebuild needs
// (odometry intrinsics, image size, scanner mode and folder), turns every frame
// into an 8-bit grey image of the engine's size, and decides per frame whether
// the engine is initialised with it or tracks it. One lock guards the engine
// pointer for the whole of every operation that uses or replaces the engine, so
// an engine is never destroyed while another thread is inside it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>

#include "slam/InputImageStream.h"
#include "slam/SlamSystem.h"
#include "slam/Timestamp.h"

namespace velan {

class FramePoseStruct;
class Output3DWrapper;
namespace scanner {
class VelScanner;
}

class LiveSLAMWrapper {
 public:
  static constexpr float kDefaultFx = 544.0f;
  static constexpr float kDefaultFy = 542.0f;
  static constexpr float kDefaultCx = 288.0f;
  static constexpr float kDefaultCy = 239.0f;

  // The stream and output wrapper are not kept. A size that is not a
  // multiple of 16 in both directions (or 0 x 0) becomes 640 x 480.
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
  void resetCamMatrix(float fx, float fy, float cx, float cy, int scaleTracking);
  void enableSlam(bool on);
  bool isSlamEnabled() const;
  void requestReset();

  void resetScanner();
  void setScannerMode(bool on);
  void setScannerPath(const std::string& folder);
  scanner::VelScanner* getScannerPtr();
  void setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors);
  void saveCloudMarker();
  bool getMeshVerticesSize(int& vertices, int& indices, int& colors);
  bool getMeshVertices(float* vertices, float* indices, float* colors);
  void getLastKFDepth(cv::Mat& depth, std::vector<cv::Point3f>& pointColors, std::vector<cv::Point3f>& pixelColors,
                      Sophus::Sim3Group<float>& pose, cv::Mat& image);
  // Camera-to-world pose of the latest tracked frame (with SLAM on: of the
  // last frame registered in the keyframe graph); leaves pose unchanged while
  // there is none.
  void getCurrentPose(Sophus::Sim3Group<float>& pose);
  // Copy of the pose records of every registered frame (owned by the engine).
  void getAllPoses(std::vector<FramePoseStruct*>& poses);
  void finalize();
  int getKeyFrameSize();

  // Odometry image size handed to the next engine built (no rebuild here).
  void setImageSize(int newWidth, int newHeight);
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  float getFx() const { return fx; }
  float getFy() const { return fy; }
  float getCx() const { return cx; }
  float getCy() const { return cy; }
  int getScaleTracking() const { return scaleTracking; }
  int getFrameCounter() const { return frameCounter; }
  bool isScannerModeOn() const { return scannerMode != 0; }
  const std::string& getScannerFolder() const { return scannerFolder; }

  // Read by the coordinator after every frame. A frame that fails to track
  // clears it (the coordinator then rebuilds the engine), unless the engine
  // can re-localise against its stored keyframes: then it stays set for up to
  // kRelocalizationFrameLimit lost frames in a row, which feed the engine's
  // relocaliser.
  bool isInitialized = false;
  static constexpr int kRelocalizationFrameLimit = 150;  // 5 s at 30 frames per second

 private:
  void buildEngine(bool scannerFlag);
  // The frame as the engine reads it: grey and colour images of the engine's size, continuous.
  bool prepareFrame(const cv::Mat& image, cv::Mat& grey, cv::Mat& colour) const;

  std::condition_variable_any resetSignal;
  std::recursive_mutex slamSystemMutex;
  std::unique_ptr<SlamSystem> slamSystem;
  float fx = kDefaultFx, fy = kDefaultFy, cx = kDefaultCx, cy = kDefaultCy;
  int width = 640;
  int height = 480;
  int scaleTracking = 1;
  int scannerMode = 0;
  int frameCounter = 0;
  int lostFramesInARow = 0;
  std::string scannerFolder;
};

}  // namespace velan

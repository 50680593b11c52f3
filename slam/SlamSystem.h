// The SLAM engine behind the facade.
//
// This build holds the engine's configuration, its scanner and its mesh
// switches; it does not track yet: the first frame of an engine is accepted as
// its initial keyframe and every later frame is reported as not tracked, so
// the facade and the coordinator run their recovery path. Frame tracking,
// mapping and the pose graph replace this with the engine's own work.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>

#include "slam/scanner/VelScanner.h"

namespace velan {

class SlamSystem {
 public:
  SlamSystem(int width, int height, const Eigen::Matrix3f& K, bool enableSlam, int scaleTracking, bool scannerMode);
  ~SlamSystem();
  SlamSystem(const SlamSystem&) = delete;
  SlamSystem& operator=(const SlamSystem&) = delete;

  void randomInit(const unsigned char* image, const unsigned char* colour, double timestamp, int frameId,
                  int channels, Eigen::Quaterniond prior);
  bool trackFrame(const unsigned char* image, const unsigned char* colour, unsigned int frameId,
                  bool blockUntilMapped, double timestamp, int channels, Eigen::Quaterniond prior);

  // Camera-to-world pose of the latest tracked frame; false while there is none.
  bool getCurrentPose(Sophus::Sim3Group<double>& pose) const;
  int getKeyFrameGraphSize() const { return 0; }

  void resetScanner();
  void setScannerPath(const std::string& folder);
  void setScannerMode(bool on) { scannerMode = on; }
  scanner::VelScanner* getScanner() { return scanner.get(); }
  void saveCloudMarker();

  void setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors);
  bool getMeshVerticesSize(int& vertexCount, int& indexCount, int& colorCount);
  bool getMeshVertices(float* vertices, float* indices, float* colors);
  void getLastKeyFrameDepth(cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                            std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose, cv::Mat& image);

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  const Eigen::Matrix3f& getK() const { return K; }
  bool isScannerMode() const { return scannerMode; }
  bool isSlamEnabled() const { return slamEnabled; }
  bool meshSwitch(int index) const;

 private:
  int width;
  int height;
  Eigen::Matrix3f K;
  bool slamEnabled;
  bool scannerMode;
  cv::Mat cameraMatrix;
  std::unique_ptr<scanner::VelScanner> scanner;
  std::string scannerPath;
  bool m_buildMesh = true;
  bool m_multiTexturing = true;
  bool m_removeUnseenFaces = true;
  bool m_vertexColors = true;
  bool hasKeyFrame = false;
};

}  // namespace velan

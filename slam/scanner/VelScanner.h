// Scanner of the engine: records the scanned keyframes in the scanner folder.
//
// Every recorded keyframe i leaves "frame-<i>.jpg" (its colour image) and
// "depthMap-frame-<i>.dm" (an OpenCV YAML file with "depthMap", "colors",
// "translation", "rotation") in the scanner folder, and its points, colours
// and camera in the record that every mesh build copies and in the
// reconstruction's source cloud. The cloud-marker builder reads the keyframe
// files back and writes "ovra_cloudMarker.yaml".
//
// The folder is the host's: file names are appended to it and nothing of it
// is interpreted. An unset, missing or read-only folder writes nothing (one
// console line) while the recording goes on in memory.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>

#include "slam/BinarySemaphore.h"
#include "vision/com/CloudMarkerParameters.h"
#include "vision/com/KeyFrameRAWData.h"
#include "vision/com/ReconstructionParameters.h"
#include "vision/match/AkazeMatcher.h"

class Reconstructor;

namespace velan::scanner {

class VelScanner {
 public:
  explicit VelScanner(cv::Mat cameraMatrix);

  void resetCameraIntrinsicMatrix(float fx, float fy, float cx, float cy);
  void setFrameSize(int width, int height);
  // The folder of every scanner file, kept with a trailing separator. Empty
  // until the host sets one. A folder that does not exist or cannot be
  // written is kept but reported, and nothing is written into it.
  void setScannerPath(const std::string& folder);
  const std::string& getScannerPath() const { return scannerPath; }
  // True when the folder was set and could be written when it was set.
  bool canWriteFiles() const { return folderWritable; }

  // Builds the cloud marker of the keyframes recorded so far from their
  // files and writes it as "ovra_cloudMarker.yaml"; true only when the file
  // was written. Waits for the builder's task.
  bool saveCloudMarker();
  // The builder's task over keyframes 0 .. keyframeCount-1.
  bool cloudMarkerThread(int keyframeCount);
  // One frame entry from a keyframe's image and depth file; a missing image
  // or a malformed depth file adds nothing (one console line).
  void matchPointCloudKeyPoints(const cv::Mat& image, const std::string& depthFile);
  // Keeps the keypoints with a depth in depthMap and appends them, their
  // descriptor rows, points and colours as one frame entry.
  void getValidKeypoints(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors,
                         const Sophus::Sim3Group<float>& pose, const std::vector<cv::Point3f>& pixelColors,
                         const cv::Mat& depthMap);
  bool saveCloudMarkerDataToYaml(const std::string& baseName);
  const ormo::com::CloudMarkerParameters& getCloudMarkerParameters() const { return cloudMarkerParams; }

  // Median depth of the last scanned keyframe around a pixel; -1 without one.
  float getDepthInfo(const cv::Point2f& pixel) const;

  // Records one finished keyframe; false (printing "keyframe is empty") for
  // a keyframe without colour image. Runs on the engine's mapping thread.
  bool scanKeyFrame(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe, bool writeFiles);

  // Appends the keyframe's points (every pixel with depth > 0, back-projected
  // through its pose) and their colours to the record and, when there are
  // any, to the reconstruction's source cloud; counts the keyframe.
  void savePointCloudReconstruction(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe);
  // A new AKAZE extractor in the scanner's set-up.
  void resetMatcher();
  // pointsCount and ptImgIdx (points x frames, 1 for the frame that added a
  // point, -1 elsewhere) from pointsPerFrame.
  void savePtImgIdx();

  // The record every mesh build copies.
  const ormo::com::ReconstructionParameters& getReconstructionParameters() const { return reconstructionParams; }

  int getFrameWidth() const { return frameWidth; }
  int getFrameHeight() const { return frameHeight; }
  const cv::Mat& getCameraMatrix() const { return cameraMatrix; }

  // The build lock, held for the whole of a mesh build: taken on the
  // mapping thread when a build starts and released by the build task (a
  // semaphore, so another thread may release it). Whoever holds it may also
  // read what the last build left.
  bool tryHoldBuildLock() { return reconstructionMutex.try_lock(); }
  bool tryHoldBuildLockFor(std::chrono::milliseconds timeout) { return reconstructionMutex.try_lock_for(timeout); }
  void releaseBuildLock() { reconstructionMutex.unlock(); }

 private:
  // Writes the two files of keyframe i; false (with a console line) when one fails.
  bool writeKeyframeFiles(int i, const ormo::com::KeyFrameRAWData& keyframe, const cv::Mat& translation,
                          const cv::Mat& rotation);

  BinarySemaphore reconstructionMutex;
  std::string scannerPath;
  bool folderWritable = false;
  ormo::com::ReconstructionParameters reconstructionParams;
  ormo::com::CloudMarkerParameters cloudMarkerParams;
  std::vector<cv::Point3f> kfPointColors;
  std::vector<cv::Point3f> kfPixelColors;
  cv::Ptr<ormo::match::AkazeMatcher> matcher;
  int frameWidth = 640;
  int frameHeight = 480;
  int medianWindow = 3;
  cv::Mat m_kf_depthMap_filtered;
  cv::Mat cameraMatrix;
  Sophus::Sim3Group<float> kfPose;
};

}  // namespace velan::scanner

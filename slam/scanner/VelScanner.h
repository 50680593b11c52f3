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
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>

#include "slam/util/BinarySemaphore.h"
#include "vision/com/CloudMarkerParameters.h"
#include "vision/com/KeyFrameRAWData.h"
#include "vision/com/ReconstructionParameters.h"
#include "vision/match/AkazeMatcher.h"

class Reconstructor;

namespace velan::scanner {

// Where a keyframe's files go and which record they are for: the scanner
// that reserved it and the index the keyframe will have there.
struct KeyframeSlot {
  std::uint64_t scanner = 0;
  int index = 0;
  // Empty when no files are written.
  std::string folder;
};

// A keyframe's additions to the record, made from the keyframe alone.
struct PreparedKeyframe {
  cv::Mat translation, rotation;  // 3 x 1 and 3 x 3 double, of the pose
  // The accepted points in the world, with their colours, row by row.
  std::vector<cv::Point3f> points, pointColors;
  std::vector<cv::Point3f> pixelColors;
};

class VelScanner {
 public:
  // Switches OpenCV's OpenCL use on for the process (the AKAZE extractor
  // may then run on a device).
  explicit VelScanner(cv::Mat cameraMatrix);
  // A new feature extractor, as resetMatcher.
  void init() { resetMatcher(); }

  void resetCameraIntrinsicMatrix(float fx, float fy, float cx, float cy);
  // The camera and the frame size the intrinsics describe, leaving the record alone.
  void resetCameraIntrinsicMatrixMarkerTracker(float fx, float fy, float cx, float cy);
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
  // A keyframe's image: a regular JPEG file no larger than a keyframe's,
  // decoded only when its header is within the keyframe size. Empty, with
  // the reason in error, otherwise.
  cv::Mat readKeyframeImage(const std::string& path, std::string& error) const;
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
  // One frame entry from an image of the last scanned keyframe, with that
  // keyframe's pose, colours and depth map in place of a depth file.
  void matchPointCloudKeyPoints(const cv::Mat& image);

  // Median depth of the last scanned keyframe around a pixel; -1 without one.
  float getDepthInfo(const cv::Point2f& pixel) const;

  // Records one finished keyframe; false (printing "keyframe is empty") for
  // a keyframe without colour image. Runs on the engine's mapping thread.
  // The same as reserveKeyframe, prepareKeyframe and recordKeyframe in turn.
  bool scanKeyFrame(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe, bool writeFiles);

  // The steps of scanKeyFrame for a caller that guards the scanner with its
  // own lock: the lock is needed around the first and the last only, while
  // the files, which take by far the longest, are written without it.
  // Keyframes are recorded by one thread. Readers of the files go by the
  // record's framesCount, so they see a keyframe only once its files are
  // complete.
  //
  // The slot of the next keyframe; no folder when files are not to be or
  // cannot be written.
  KeyframeSlot reserveKeyframe(bool writeFiles) const;
  // The keyframe's additions to the record, after writing its files into
  // the slot's folder; uses no scanner state.
  static PreparedKeyframe prepareKeyframe(const ormo::com::KeyFrameRAWData& keyframe, const KeyframeSlot& slot);
  // Adds the prepared keyframe to the record (and its points to the
  // reconstruction's source cloud). False, with nothing changed, for an
  // empty keyframe and for a slot that is not this scanner's next keyframe
  // (the scanner was replaced or reset after the reservation).
  bool recordKeyframe(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe,
                      PreparedKeyframe prepared, const KeyframeSlot& slot);

  // Appends the keyframe's points (every pixel with depth > 0, back-projected
  // through its pose) and their colours to the record and, when there are
  // any, to the reconstruction's source cloud; counts the keyframe.
  void savePointCloudReconstruction(Reconstructor* reconstructor, const ormo::com::KeyFrameRAWData& keyframe);
  // A new AKAZE extractor in the scanner's set-up.
  void resetMatcher();
  // pointsCount from pointsPerFrame, which also holds the visibility (the
  // record's visibility() gives it as a matrix); ptImgIdx stays empty.
  void savePtImgIdx();

  // The record every mesh build copies.
  const ormo::com::ReconstructionParameters& getReconstructionParameters() const { return reconstructionParams; }

  // Appends the last scanned keyframe's rotation and translation to the record.
  void saveCamPose();
  // The record's keyframe count, camera and keyframe poses as "<folder><name>.yaml";
  // false (one console line) when it cannot be written.
  bool saveReconstructionDataToYaml(const std::string& name);
  // The cloud-marker points with their colours as an ASCII PLY file
  // "<folder><name>.ply", and as "<folder>pointcloud.pcd"; both replace an
  // earlier file of the name and give false (one console line) when it
  // cannot be written.
  bool exportPointCloudToPly(const std::string& name);
  bool saveToPCD();
  // The PCD lines of one cloud-marker frame: x y z and the colour packed as
  // the float whose bits are 0x00RRGGBB.
  void writeStreamPCD(std::ostream& out, const std::vector<cv::Point3f>& points,
                      const std::vector<cv::Point3f>& colors) const;
  // Moves the record's points, its keyframe translations and the
  // cloud-marker points by minus the centroid of the record's points.
  void movePointCloudToOrigin();
  // A mesh of the record on the reconstruction, saved as "<folder>al_<n>".
  void buildMesh(const std::string& folder, Reconstructor* reconstructor, int n);
  // Frame entries of the cloud marker.
  int getCachedCloudSize() const { return static_cast<int>(cloudMarkerParams.framePoints.size()); }
  // Copies the cloud-marker points (3 floats each) and colours (3 bytes each,
  // truncated) of every frame entry one after another into arrays of room
  // for `capacity` points; returns the points copied. The point total is the
  // cloud marker's markerSize.
  std::size_t getCachedPointCloud(float* xyz, unsigned char* rgb, std::size_t capacity) const;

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
  // The build lock itself, for a lock guard that adopts it once taken.
  BinarySemaphore& buildLock() { return reconstructionMutex; }

 private:
  static bool isEmptyKeyframe(const ormo::com::KeyFrameRAWData& keyframe);
  // Appends the prepared points and colours to the record and the source
  // cloud, and counts the keyframe.
  void appendPoints(Reconstructor* reconstructor, PreparedKeyframe& prepared);

  // Tells this scanner's reservations from those of a scanner it replaced.
  const std::uint64_t scannerId;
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

// The tracking coordinator.
//
// Feeds every frame to the SLAM facade, runs the marker search as an
// asynchronous task, relates marker space to odometry space, and fills the
// pose record, the marker pose record, the event codes and the mesh arrays the
// host reads. Everything runs on the frame thread (the caller of
// native_trackFrame, which also runs the queued commands) except the two
// tasks (marker search, engine reset) and the direct exports, which the
// boundary never lets overlap a frame.
#pragma once

#include <array>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>

#include "plugin/VelTrackerEvents.h"
#include "slam/InputImageStream.h"
#include "slam/LiveSLAMWrapper.h"
#include "slam/VelOutput3DWrapper.h"
#include "vision/match/AkazeMatcher.h"
#include "vision/track/CloudTracker.h"
#include "vision/track/PnPRANSACSolver.h"

namespace ormo::slam {

class VelTracker {
 public:
  VelTracker();
  ~VelTracker();
  VelTracker(const VelTracker&) = delete;
  VelTracker& operator=(const VelTracker&) = delete;

  // Construction and resets.
  void resetKestor();
  void resetMarkerTracker();
  void resetPreviousResults();
  void resetTrackers();
  bool resetOdometrySystem();

  // Configuration.
  void setMatCameraMatrix(const cv::Mat& K);
  void setIntrinsic(float fx, float fy, float cx, float cy);
  void setOdometryIntrinsic(float fx, float fy, float cx, float cy, int scale);
  void setMarkerTrackerIntrinsic(float fx, float fy, float cx, float cy);
  void setOdometryHeightAndWidth(int width, int height);
  void setMarkerTrackerHeightAndWidth(int width, int height);
  void enableSlam(bool on);
  void setResizeOdometry(bool on) { resizeOdometry = on; }
  void setScannerMode(bool on);
  void setScannerPath(const std::string& folder);
  void setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors);
  void setDebug(bool on) { debug = on; }
  void setMarkerPoseType(int type) { markerPoseType = type; }
  void needResetMarkerTracker() { needReset = true; }
  void setReconstructionParameters(int, int, int, float, float) {}
  void setReconstructionVoxelSettings(int, int, float) {}
  void getReconstructionParameters(float*) {}
  void getReconstructionVoxelSettings(float*) {}

  // Frame road.
  bool trackMarker(cv::Mat& image, float* pose, int* eventsOut, int ignored, const float* prior);
  void addEvent(int code);
  void copyEvents(int* out);
  int getKFSize() const { return keyFrameCount; }

  // Markers.
  // The marker search task's body: one search on a copy of a frame, with the
  // odometry pose of that frame.
  bool markerTrackerThread(cv::Mat frame, Sophus::Sim3Group<float> pose);
  void addMarker(cv::Mat image);
  void addCloudMarker(const std::string& path, cv::Mat image);
  void getMarkerCenter(float* centre) const;
  static void setupAkazeMatcher(match::AkazeMatcher& matcher, int octaves, int octaveLayers, float pyramidFactor,
                                int pyramidLevels, bool crossCheck, float ratio, float clipLimit);
  static void setupSolver(PnPRANSACSolver& solver, float confidence, int iterations, float reprojectionError,
                          int method);
  void setOdometryPoseWhenMarkerFound(const Sophus::Sim3Group<float>& pose) { detectionPose = pose; }
  Sophus::Sim3Group<float> getSim3fPoseWhenMarkerFound() const { return detectionPose; }
  // Blocks until the running marker search, if any, has ended.
  void waitUntilWorkerThreadReady() { waitForMarkerSearch(); }
  bool isMarkerAdded() const { return markerAdded; }
  bool isMarkerTrackerEnabled() const { return markerTrackingEnabled; }
  const cv::Mat& getMatCameraMatrixMarker() const { return markerCameraMatrix; }
  void getFoundMarkerIds(std::vector<int>& ids) const { ids = foundMarkerIds; }

  // Marker pose in odometry space: read-outs.
  bool getMarkerPoseLastKeyFrame(float* odometryQuaternion, float* odometryPosition, float* markerQuaternion,
                                 float* markerPosition, float* scale);
  bool markerInMarkerSpaceAndCamInOdometrySpace(float* odometryPosition, float* rayPoint, float* markerTranslation,
                                                float* odometryQuaternion, float* markerQuaternion);
  void getLastMarkerCenterAndPoseInMarkerSpace(double* centre, double* translation, double* quaternion);
  std::size_t getRaySize();
  // Copy read-outs write at most `limit` entries (the count the host sized its arrays for).
  void getRays(double* centres, double* points, std::size_t limit);

  // Point, depth and mesh read-outs.
  int getCachedPointCloudSize() const;
  void get3dPoints(float* points, unsigned char* colours, std::size_t limit);
  std::size_t getCachedCloudSize() const;
  void getCachedPointCloud(float* points, unsigned char* colours, std::size_t limit) const;
  // Entry counts of the mesh arrays: vertices and colours of 3 floats, indices of 1.
  struct MeshCounts {
    std::size_t vertices = 0, indices = 0, colours = 0;
  };
  void getMeshVertices(float* vertices, float* indices, float* colours, const MeshCounts& limit) const;
  void getMeshVerticesSize(float* vertexCount, float* indexCount, float* colourCount) const;
  MeshCounts getMeshCounts() const;
  void getLastKFPose(float* out) const;
  void getMarkerCenterDepth(float* depth) const { *depth = markerCenterDepth; }
  void saveCloudMarker();
  void savePointCloud(bool, bool, bool);
  const std::string& getErrorText() const { return errorText; }

  // For inspection by tests and the overlay.
  velan::LiveSLAMWrapper* getSlam() { return slam.get(); }
  int getOdometryWidth() const { return odometryWidth; }
  int getOdometryHeight() const { return odometryHeight; }
  int getResizeRatio() const { return resizeRatio; }
  double getDepthScale() const { return depthScale; }
  const cv::Mat& getOdometryCameraMatrix() const { return odometryCameraMatrix; }
  const cv::Mat& getScaledCameraMatrix() const { return scaledCameraMatrix; }
  bool isOdometryOk() const { return odometryOk; }

 private:
  static bool isFutureThreadReady(const std::future<bool>& future, bool started);
  void mainThreadOdometry(const float* prior);
  cv::Mat chooseOdometryImage() const;
  void copyMesh();
  bool getLastFramePose(float* out);
  void getRT(float* out, bool flag);
  void updateKFSize();
  bool isMarkerFound();
  void setMarkerFound(bool flag);
  void setMarkerPoseLastKeyFrame();
  // Draws the debug overlay of this frame's outcome into the host's frame.
  void drawOverlay(cv::Mat& image);
  void getMarkerTrackerPose(float* out, int type);
  void getMarkerTrackerPoseAffine(float* out);
  void getTriangulationResults(float* out);
  bool odometryTriangulationThreadLoop(bool newKeyFrameSeen);
  void updateRay(const Sophus::Sim3Group<float>& pose);
  double getTrangulationScaleInOdometrySpace(const Sophus::Sim3Group<float>& pose, const cv::Mat& X);
  void getMarkerTrackerPts(std::vector<cv::Point2d>& imagePoints, std::vector<cv::Point3d>& worldPoints);

  // What one marker search found. The task fills its own record; the frame
  // thread takes it over in one piece once the task has ended.
  struct MarkerSearchResult {
    bool searched = false;  // the search ran (its frame was not empty)
    bool found = false;
    cv::Mat rotation, translation;
    std::vector<cv::Point2d> imagePoints;
    std::vector<cv::Point3d> worldPoints;
    std::array<float, 2> centre{0, 0};
    float radius = 0;
    Sophus::Sim3Group<float> detectionPose;
    std::array<float, 7> detectionPoseRecord{};
    std::vector<cv::KeyPoint> keypoints;
  };
  void startMarkerSearch(const Sophus::Sim3Group<float>& pose);
  // Takes over the result of a finished search (at most once per search).
  void collectMarkerSearch();
  // No search runs and none waits to be collected.
  bool markerSearchIdle() const { return !markerSearchStarted || !markerSearch.valid(); }
  void updateMarkerCenter(MarkerSearchResult& result) const;
  static void saveCurrentPoseOdometry(const Sophus::Sim3Group<float>& pose, std::array<float, 7>& record);
  void drawMarkerOverlay(cv::Mat& image, bool lost);
  float getDepthInfo(const std::array<float, 2>& pixel, int window);
 public:
  // Offered for hosts that read the marker centre's depth themselves.
  void setMarkerCenterDepth();
  void getOdometryCloudCenter(float* out);
  cv::Mat getDepthLastKeyFrame() const { return m_kf_depthMap.clone(); }
  void validateFrame(cv::Mat& image) const;

 private:
  static std::array<float, 4> getQuaternionFromMat(const cv::Mat& R);
  void getLastKeyFrameDepth();
  void waitForMarkerSearch();
  void waitForOdometryReset();
  // Gives a new facade the previous one's scanner mode and folder, and its
  // odometry intrinsics once the host has set them (a rebuild).
  void carryOverHostSettings(velan::LiveSLAMWrapper& fresh, velan::LiveSLAMWrapper& previous);
  static void getPose(const Sophus::Sim3Group<float>& pose, float* out);

  bool debug = false;
  bool useClahe = true;
  bool largeOverlay = true;
  bool needReset = true;
  bool resizeOdometry = true;
  bool skipOdometry = false;
  int odometryHeight = 240;
  int odometryWidth = 320;
  int depthWindow = 3;
  int resizeRatio = 1;
  int scaleTracking = 1;
  double depthScale = 1.0;
  int markerPoseType = 2;
  float scaleAgreement = 1.5f;
  cv::Mat initialRotation;
  std::array<float, 3> markerCenter3D{0, 0, 0};
  std::array<float, 2> markerCenter{0, 0};
  float markerCenterDepth = 0;
  bool markerTrackingEnabled = true;
  float frameHeight = 480;
  float frameWidth = 640;
  cv::Mat markerCameraMatrix;
  cv::Mat markerDistortion;
  cv::Mat odometryCameraMatrix;
  cv::Mat scaledCameraMatrix;
  std::shared_ptr<CloudTracker> markerTracker;
  std::unique_ptr<velan::InputImageStream> imageStream;
  std::unique_ptr<velan::VelOutput3DWrapper> outputWrapper;
  std::unique_ptr<velan::LiveSLAMWrapper> slam;
  std::unique_ptr<std::vector<cv::KeyPoint>> m_lastKeyframeKeypoints;
  std::shared_mutex poseLock;
  float markerRadius = 0;
  int affinePointCount = 0;
  int markersAdded = 0;
  bool markerAdded = false;
  bool markerFound = false;
  std::shared_mutex foundLock;
  std::vector<int> foundMarkerIds;
  std::future<bool> markerSearch;
  MarkerSearchResult markerSearchResult;  // written by the search task, under poseLock
  std::future<bool> odometryReset;
  bool markerSearchStarted = false;
  bool odometryResetStarted = false;
  std::array<float, 7> poseRecord{0, 0, 0, 0, 0, 0, 1};
  Sophus::Sim3Group<float> currentPose;
  std::array<float, 8> markerPoseRecord{};
  std::array<float, 7> detectionPoseRecord{};
  Sophus::Sim3Group<float> detectionPose;
  int frameCounter = 0;
  cv::Mat markerRotation;
  cv::Mat markerTranslation;
  cv::Mat currentFrame;
  cv::Mat lastKeyFrameImage;
  std::string errorText;
  bool odometryOk = false;
  bool triangulationResult = false;
  std::vector<int> events;
  std::mutex eventsMutex;
  int keyFrameCount = 0;
  cv::Mat m_kf_depthMap;
  std::vector<cv::Point3f> lastKeyFrameColors;
  Sophus::Sim3Group<float> lastKeyFramePose;
  std::vector<cv::Point2d> markerImagePoints;
  std::vector<cv::Point3d> markerWorldPoints;
  std::shared_mutex triangulationLock;
  int triangulationPeriod = 1;
  std::vector<Sophus::Sim3Group<float>> observationPoses;
  std::vector<cv::Point3d> rays;
  std::vector<cv::Point2f> observationPixels;
  cv::Mat lastMarkerTranslation;
  Sophus::Sim3Group<float> firstPose;
  std::array<float, 2> firstPixel{0, 0};
  bool pendingKeyFrame = false;
  bool firstPoseFresh = false;
  bool newKeyFrame = false;
  Sophus::Sim3Group<float> secondPose;
  std::array<float, 2> secondPixel{0, 0};
  int meshVertexCount = 0;
  int meshIndexCount = 0;
  int meshColorCount = 0;
  std::vector<float> meshVertices;
  std::vector<float> meshIndices;
  std::vector<float> meshColors;
  bool initialScannerMode = false;
  bool initialFacadeFlag = false;

  // What the host has configured, so that every engine rebuild keeps it.
  bool hostIntrinsicsSet = false;
  bool hostOdometrySizeSet = false;
};

}  // namespace ormo::slam

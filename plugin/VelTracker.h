// The tracking coordinator.
//
// Feeds every frame to the SLAM facade, runs the marker search as an
// asynchronous task, relates marker space to odometry space, and fills the
// pose record, the marker pose record, the event codes and the mesh arrays the
// host reads. Everything runs on the frame thread (the caller of
// native_trackFrame, which also runs the queued commands) except the two
// tasks (marker search, engine reset) and the direct exports, which the
// boundary never lets overlap a frame.
//
// The coordinator is the facade of parts that own their state and their
// locks: the marker search (task and result hand-over), the triangulation
// (marker pose record, observations, rays), the event queue, the mesh mirror
// and the debug overlay. What stays here is configuration, the engine and the
// marker state the frame road takes over from a finished search; the frame
// thread alone writes it.
#pragma once

#include <array>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <sophus/sim3.hpp>

#include "plugin/DebugOverlay.h"
#include "plugin/EventQueue.h"
#include "plugin/MarkerSearch.h"
#include "plugin/MarkerTriangulation.h"
#include "plugin/MeshMirror.h"
#include "plugin/VelTrackerEvents.h"
#include "slam/frames/InputImageStream.h"
#include "slam/LiveSLAMWrapper.h"
#include "slam/output/VelOutput3DWrapper.h"
#include "vision/com/VoxelSettings.h"
#include "vision/match/AkazeMatcher.h"
#include "vision/track/CloudTracker.h"
#include "vision/track/MarkerTuning.h"
#include "vision/track/PnPRANSACSolver.h"

namespace ormo::slam {

class VelTracker {
 public:
  using MeshCounts = MeshMirror::Counts;

  VelTracker();
  ~VelTracker();
  VelTracker(const VelTracker&) = delete;
  VelTracker& operator=(const VelTracker&) = delete;

  // Construction and resets.
  // Rebuilds the odometry; a rebuild that fails keeps the previous engine.
  void resetKestor();
  void resetMarkerTracker();
  void resetPreviousResults();
  void resetTrackers();
  bool resetOdometrySystem();

  // Configuration. Sizes and intrinsics outside the bounds of the host
  // contract are refused with one console line and change nothing.
  void setMatCameraMatrix(const cv::Mat& K);
  void setIntrinsic(float fx, float fy, float cx, float cy);
  void setOdometryIntrinsic(float fx, float fy, float cx, float cy, int scale);
  void setMarkerTrackerIntrinsic(float fx, float fy, float cx, float cy);
  void setOdometryHeightAndWidth(int width, int height);
  // Listed with the coordinator; nothing calls it.
  void setMarkerTrackerHeightAndWidth(int width, int height);
  void enableSlam(bool on);
  void setResizeOdometry(bool on) { resizeOdometry = on; }
  void setScannerMode(bool on);
  void setScannerPath(const std::string& folder);
  void setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors);
  void setDebug(bool on) { overlay.setEnabled(on); }
  void setMarkerPoseType(int type) { markerPoseType = type; }
  void needResetMarkerTracker() { needReset = true; }
  // The solver's settings have no effect: empty bodies.
  void setReconstructionParameters(int, int, int, float, float) {}
  void getReconstructionParameters(float*) {}
  // The voxel filter's settings of the mesh builds (refused with a line when
  // outside the bounds of kestor::kMaxVoxelDivisions); they last across
  // engine rebuilds and scans.
  void setReconstructionVoxelSettings(const ormo::com::VoxelSettings& settings);
  ormo::com::VoxelSettings getVoxelSettings() const { return slam->getVoxelSettings(); }
  // divisions, minimum points, value.
  void getReconstructionVoxelSettings(float* out) { slam->getReconstructionVoxelSettings(out); }

  // Frame road.
  bool trackMarker(cv::Mat& image, float* pose, int* eventsOut, int ignored, const float* prior);
  void addEvent(int code) { events.add(code); }
  // Hands over up to kestor::kMaxEventsPerFrame pending codes; the rest wait.
  void copyEvents(int* out) { events.handOver(out); }
  int getKFSize() const { return keyFrameCount; }

  // Markers.
  // The marker search task's body: one search on a copy of a frame, with the
  // odometry pose of that frame.
  bool markerTrackerThread(cv::Mat frame, Sophus::Sim3Group<float> pose);
  void addMarker(cv::Mat image);
  void addCloudMarker(const std::string& path, cv::Mat image);
  void getMarkerCenter(float* centre) const;
  // Listed with the coordinator; nothing calls these two (marker loads use MarkerTuning).
  static void setupAkazeMatcher(match::AkazeMatcher& matcher, int octaves, int octaveLayers, float pyramidFactor,
                                int pyramidLevels, bool crossCheck, float ratio, float clipLimit);
  static void setupSolver(PnPRANSACSolver& solver, float confidence, int iterations, float reprojectionError,
                          int method);
  // Listed with the coordinator; nothing calls these two.
  void setOdometryPoseWhenMarkerFound(const Sophus::Sim3Group<float>& pose) { detectionPose = pose; }
  Sophus::Sim3Group<float> getSim3fPoseWhenMarkerFound() const { return detectionPose; }
  // Blocks until the running marker search, if any, has ended. Listed; nothing calls it.
  void waitUntilWorkerThreadReady() { markerSearch.wait(); }
  bool isMarkerAdded() const { return markerAdded; }
  // Listed with the coordinator; nothing calls these three.
  bool isMarkerTrackerEnabled() const { return markerTrackingEnabled; }
  const cv::Mat& getMatCameraMatrixMarker() const { return markerCameraMatrix; }
  void getFoundMarkerIds(std::vector<int>& ids) const { ids = foundMarkerIds; }

  // Marker pose in odometry space: read-outs.
  bool getMarkerPoseLastKeyFrame(float* odometryQuaternion, float* odometryPosition, float* markerQuaternion,
                                 float* markerPosition, float* scale);
  bool markerInMarkerSpaceAndCamInOdometrySpace(float* odometryPosition, float* rayPoint, float* markerTranslation,
                                                float* odometryQuaternion, float* markerQuaternion);
  void getLastMarkerCenterAndPoseInMarkerSpace(double* centre, double* translation, double* quaternion);
  std::size_t getRaySize() const { return triangulation.raySize(); }
  // Copy read-outs write at most `limit` entries (the count the host sized its arrays for).
  void getRays(double* centres, double* points, std::size_t limit) const;

  // Point, depth and mesh read-outs.
  int getCachedPointCloudSize() const;
  void get3dPoints(float* points, unsigned char* colours, std::size_t limit);
  std::size_t getCachedCloudSize() const;
  void getCachedPointCloud(float* points, unsigned char* colours, std::size_t limit) const;
  void getMeshVertices(float* vertices, float* indices, float* colours, const MeshCounts& limit) const;
  void getMeshVerticesSize(float* vertexCount, float* indexCount, float* colourCount) const;
  MeshCounts getMeshCounts() const { return mesh.counts(); }
  void getLastKFPose(float* out) const;
  void getMarkerCenterDepth(float* depth) const { *depth = markerCenterDepth; }
  void saveCloudMarker();
  void savePointCloud(bool, bool, bool);
  const std::string& getErrorText() const { return errorText; }

  // Listed with the coordinator; nothing calls these five.
  void setMarkerCenterDepth();
  void getOdometryCloudCenter(float* out);
  cv::Mat getDepthLastKeyFrame() const { return m_kf_depthMap.clone(); }
  void validateFrame(cv::Mat& image) const;
  double getTrangulationScaleInOdometrySpace(const Sophus::Sim3Group<float>& pose, const cv::Mat& X) const;

  // For inspection by tests.
  velan::LiveSLAMWrapper* getSlam() { return slam.get(); }
  int getOdometryWidth() const { return odometryWidth; }
  int getOdometryHeight() const { return odometryHeight; }
  int getResizeRatio() const { return resizeRatio; }
  double getDepthScale() const { return depthScale; }
  const cv::Mat& getOdometryCameraMatrix() const { return odometryCameraMatrix; }
  const cv::Mat& getScaledCameraMatrix() const { return scaledCameraMatrix; }

 private:
  static bool isFutureThreadReady(const std::future<bool>& future, bool started);
  void mainThreadOdometry(const float* prior);
  cv::Mat chooseOdometryImage() const;
  // Hands the facade the size of the image its intrinsics describe, as this
  // frame shows it, so that the engine's camera follows the frame's size.
  void matchCameraToFrame(const cv::Mat& odometryImage);
  void copyMesh();
  bool getLastFramePose(float* out);
  void getRT(float* out, bool flag);
  void updateKFSize();
  // Frame thread only: set by a collected successful search, cleared by every frame road.
  bool isMarkerFound() const { return markerFound; }
  void setMarkerFound(bool flag) { markerFound = flag; }
  void setMarkerPoseLastKeyFrame();
  // Draws the debug overlay of this frame's outcome into the host's frame.
  void drawOverlay(cv::Mat& image);
  void getMarkerTrackerPose(float* out, int type);
  void getMarkerTrackerPoseAffine(float* out);
  void getTriangulationResults(float* out);
  bool odometryTriangulationThreadLoop(bool newKeyFrameSeen);
  // The marker's last sighting as the triangulation takes it.
  MarkerTriangulation::Observation sighting(const Sophus::Sim3Group<float>& pose) const;
  void getMarkerTrackerPts(std::vector<cv::Point2d>& imagePoints, std::vector<cv::Point3d>& worldPoints);
  void startMarkerSearch(const Sophus::Sim3Group<float>& pose);
  // Takes over the result of a finished search (at most once per search).
  void collectMarkerSearch();
  void updateMarkerCenter(MarkerSearchResult& result) const;
  static void saveCurrentPoseOdometry(const Sophus::Sim3Group<float>& pose, std::array<float, 7>& record);
  // Installs a freshly tuned matcher and solver in the marker tracker.
  void installTunedMatcher();
  void installTunedSolver();
  float getDepthInfo(const std::array<float, 2>& pixel, int window);
  static std::array<float, 4> getQuaternionFromMat(const cv::Mat& R);
  void getLastKeyFrameDepth();
  void waitForOdometryReset();
  // Gives a new facade the previous one's scanner mode and folder, and its
  // odometry intrinsics once the host has set them (a rebuild).
  void carryOverHostSettings(velan::LiveSLAMWrapper& fresh, velan::LiveSLAMWrapper& previous);
  static void getPose(const Sophus::Sim3Group<float>& pose, float* out);

  // The parts.
  EventQueue events;
  MarkerSearch markerSearch;
  MarkerTriangulation triangulation;
  MeshMirror mesh;
  DebugOverlay overlay;
  const MarkerTuning markerTuning;

  // Configuration.
  bool useClahe = true;
  bool needReset = true;
  bool resizeOdometry = true;
  bool skipOdometry = false;  // no operation sets it
  int odometryHeight = 240;
  int odometryWidth = 320;
  int depthWindow = 3;
  int resizeRatio = 1;
  int scaleTracking = 1;
  double depthScale = 1.0;
  int markerPoseType = 2;
  float scaleAgreement = 1.5f;
  bool markerTrackingEnabled = true;  // no operation clears it
  float frameHeight = 480;
  float frameWidth = 640;
  cv::Mat markerCameraMatrix;
  cv::Mat markerDistortion;
  cv::Mat odometryCameraMatrix;
  cv::Mat scaledCameraMatrix;
  int triangulationPeriod = 1;
  bool initialScannerMode = false;
  bool initialFacadeFlag = false;
  // What the host has configured, so that every engine rebuild keeps it.
  bool hostIntrinsicsSet = false;
  bool hostOdometrySizeSet = false;
  // Which image the engine's intrinsics describe. Until a frame arrives the
  // facade takes them for an image of twice the principal point; a frame
  // then gives the size itself.
  enum class IntrinsicsImage { EngineImage, Frame, OdometryImage };
  IntrinsicsImage intrinsicsImage = IntrinsicsImage::EngineImage;
  float intrinsicsFrameDivisor = 1;  // the frame's size over the image the intrinsics describe

  // Engine and marker tracker.
  std::shared_ptr<CloudTracker> markerTracker;
  std::unique_ptr<velan::InputImageStream> imageStream;
  std::unique_ptr<velan::VelOutput3DWrapper> outputWrapper;
  std::unique_ptr<velan::LiveSLAMWrapper> slam;
  std::future<bool> odometryReset;
  bool odometryResetStarted = false;

  // Marker state, taken over from finished searches.
  cv::Mat initialRotation;
  std::array<float, 3> markerCenter3D{0, 0, 0};
  std::array<float, 2> markerCenter{0, 0};
  float markerCenterDepth = 0;
  float markerRadius = 0;
  int affinePointCount = 0;  // nothing reads it
  int markersAdded = 0;      // nothing reads it
  bool markerAdded = false;
  bool markerFound = false;
  std::vector<int> foundMarkerIds;  // never filled
  cv::Mat markerRotation;
  cv::Mat markerTranslation;
  std::vector<cv::Point2d> markerImagePoints;
  std::vector<cv::Point3d> markerWorldPoints;
  Sophus::Sim3Group<float> detectionPose;

  // Frame road.
  std::array<float, 7> poseRecord{0, 0, 0, 0, 0, 0, 1};
  Sophus::Sim3Group<float> currentPose;
  int frameCounter = 0;
  cv::Mat currentFrame;
  std::string errorText;
  bool odometryOk = false;
  bool triangulationResult = false;
  bool newKeyFrame = false;
  int keyFrameCount = 0;

  // The last keyframe's copies.
  cv::Mat m_kf_depthMap;
  std::vector<cv::Point3f> lastKeyFrameColors;
  Sophus::Sim3Group<float> lastKeyFramePose;
  cv::Mat lastKeyFrameImage;  // nothing reads it
};

}  // namespace ormo::slam

// The SLAM engine behind the facade.
//
// One engine exists per engine build. It owns the keyframe graph, the depth
// map of the current keyframe, the trackers and tracking references, the
// relocaliser, its mesh build (EngineMeshBuild: scanner, surface-reconstruction
// driver, build task and mesh) and its timing statistics (EngineTimings), and
// runs up to three threads:
//   - the mapping thread (always): refines the current keyframe's depth map
//     with the tracked frames, carries out keyframe requests and finishes
//     keyframes into the keyframe graph;
//   - the constraint-search and optimisation threads (SLAM on): connect
//     finished keyframes by Sim(3) constraints and optimise the pose graph.
// Frame tracking and initialisation run on the caller's (frame) thread.
//
// Locks, and the order where they nest (each is otherwise released before
// the next is taken):
//   currentKeyFrameMutex      currentKeyFrame, trackingReferenceFrame
//   latestTrackedFrameMutex   latestTrackedFrame
//   unmappedTrackedFramesMutex  the queue of tracked frames for mapping
//   newKeyFramesMutex         finished keyframes for the constraint search
//   newConstraintMutex        newConstraintAdded and the graph's buffers
//   poseGraphMutex            the pose graph while it is optimised
//   poseConsistencyMutex      frame poses against applied pose-graph results
//   newFrameMappedMutex       wake-up after every mapping pass
// poseGraphMutex -> newConstraintMutex (released before optimising) ->
// poseConsistencyMutex (shared) -> the keyframe graph's list lock (shared,
// taken inside its own methods);
// poseConsistencyMutex (exclusive) -> the graph's list lock (shared);
// newFrameMappedMutex -> unmappedTrackedFramesMutex (blocking mode).
// finalizeMutex only pairs with the wake-up of finalize when a requested
// pass ends (the flags it waits on are atomics).
// The mesh build and the timings guard their own state (see their headers);
// the mapping thread hands keyframes to the mesh build holding none of these.
// Flags read across threads are atomics. Every wait is timed (200 ms,
// 500 ms, 2 s) and woken by the destructor.
//
// A thread loop never lets an exception out: it prints one line, marks the
// engine failed and ends. A failed engine reports every frame as lost, so
// the facade's owner rebuilds it as after any loss.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "Reconstruction/src/Point3D.h"
#include "slam/EngineHandle.h"
#include "slam/EngineMeshBuild.h"
#include "slam/EngineTimings.h"
#include "slam/tracking/Relocalizer.h"
#include "slam/scanner/VelScanner.h"
#include "sophus/se3.hpp"
#include "sophus/sim3.hpp"
#include "vision/com/KeyFrameRAWData.h"
#include "vision/com/ReconstructionParameters.h"
#include "vision/com/VoxelSettings.h"

class Reconstructor;

namespace velan {

class DepthMap;
class Frame;
class FramePoseStruct;
class KeyFrameGraph;
struct KFConstraintStruct;
class SE3Tracker;
class Sim3Tracker;
class TrackableKeyFrameSearch;
class TrackingReference;
namespace scanner {
class VelScanner;
}

class SlamSystem {
 public:
  // Share of good points a re-localised frame needs to be accepted.
  static constexpr float kRelocalizedGoodShare = 0.625f;

  using Sim3 = Sophus::Sim3Group<double>;
  using SE3 = Sophus::SE3Group<double>;

  // The engine's own threads.
  enum class EngineThread { Mapping, ConstraintSearch, Optimization };

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  // Builds the engine and starts its threads (scaleTracking has no effect).
  // Throws std::invalid_argument for a side below 16 pixels, and
  // std::system_error when a thread cannot be started (after stopping and
  // joining those it had started).
  SlamSystem(int width, int height, const Eigen::Matrix3f& K, bool enableSlam, int scaleTracking, bool scannerMode);
  // Stops and joins the threads, waits for a running mesh build, frees the
  // map and the pooled frame buffers.
  ~SlamSystem();

  // Makes the process-wide objects every engine uses (the frame pool, the
  // solver's diagnostics, the debug display, OpenCV's image codecs). An owner of engines made after
  // this call and destroyed at exit or unload is thus destroyed before them,
  // and its engines never see them gone.
  static void makeProcessWideObjects();
  SlamSystem(const SlamSystem&) = delete;
  SlamSystem& operator=(const SlamSystem&) = delete;

  // --- Frame thread ----------------------------------------------------------

  // Makes the first keyframe from the frame, with random inverse depth.
  void randomInit(const unsigned char* image, const unsigned char* colour, double timestamp, int frameId,
                  int channels, Eigen::Quaterniond prior);
  // The same with a grey frame whose depth comes from a ground-truth depth
  // image (depth, not inverse depth; 0 or less for none), and its colour
  // bytes of `channels` channels when given. Only tests call it.
  void gtDepthInit(const unsigned char* image, const float* depth, double timestamp, int frameId,
                   const unsigned char* colour = nullptr, int channels = 1);
  // Tracks the frame against the current keyframe; true when it tracked.
  // With blockUntilMapped, returns only after the mapping thread has
  // finished with every queued frame.
  bool trackFrame(const unsigned char* image, const unsigned char* colour, unsigned int frameId,
                  bool blockUntilMapped, double timestamp, int channels, Eigen::Quaterniond prior);

  // Camera-to-world pose of the latest tracked frame: false (pose unchanged)
  // while there is none.
  bool getCurrentPose(Sim3& pose);
  // The same as a value: the identity while no frame has tracked.
  Sim3 getCurrentPose();
  // Copy of the pose records of every registered frame, in registration order.
  std::vector<FramePoseStruct*> getAllPoses();
  // Camera-to-world pose of the last registered frame, identity when none
  // (offered with no caller).
  SE3 getCurrentPoseEstimate();
  // The same with its scale: false (pose unchanged) while no frame is registered.
  bool getLastRegisteredPose(Sim3& pose);

  // Waits until the engine's threads have done all the work the frames so
  // far gave them: no tracked frame or keyframe request waits for mapping, no
  // finished keyframe waits for the constraint search, no pose-graph result
  // waits to be optimised or merged, no mesh build runs, and while tracking is
  // lost the re-localiser has tried every stored keyframe against the latest
  // frame (and a match found has been taken). Returns at once when the engine
  // stops or a thread has failed. Tests call it after every frame so that
  // their figures do not depend on how fast the threads run beside the frames;
  // a camera's frame thread never waits for it.
  void waitUntilSettled();
  // Whether waitUntilSettled would return now.
  bool isSettled();

  // Drives the engine to a final state: full re-tracking passes until one
  // finds nothing, a long optimisation, two more mapping passes. Each step
  // waits until the thread doing it reports that it is done (or has failed).
  void finalize();

  // --- Read-outs -------------------------------------------------------------

  // Keyframes made so far: the listed keyframes with SLAM on; with SLAM off,
  // where the list stays empty, the keyframes finished.
  int getKeyFrameGraphSize();
  // False once a frame was lost or an engine thread failed.
  bool isTrackingGood() const { return trackingGood && !threadFailed; }
  // An engine thread stopped on an exception; the engine tracks no more frames.
  bool hasThreadFailed() const { return threadFailed; }
  // Time spent in constraint searches (one per keyframe searched) and in
  // pose-graph optimisation iterations since the engine was built.
  using BackEndTiming = EngineTimings::BackEndTiming;
  BackEndTiming getBackEndTiming() { return timings.backEnd(); }

  // The relocaliser, for inspection while tracking is lost.
  Relocalizer& getRelocalizer() { return relocalizer; }
  // Whether a lost camera can be re-localised: SLAM is on and a stored
  // keyframe has enough neighbours to confirm a match on.
  bool canRelocalize();
  float getLastTrackingScore() const { return lastTrackingScore; }
  // Id of the last frame whose new-keyframe score was computed, -1 before any.
  int getLastScoredFrameId() const { return lastScoredFrameId; }
  int getUnmappedFrameCount();
  // Time the mapping thread spent in mapping iterations that did work, and their count.
  double getMappingMilliseconds() const { return timings.mappingMilliseconds(); }
  int getMappingWorkIterations() const { return timings.mappingIterations(); }

  // --- Scanner and mesh ------------------------------------------------------

  void resetScanner();
  void setScannerPath(const std::string& folder);
  std::string getScannerPath();
  void setScannerMode(bool on) { scannerMode = on; }
  // The current scanner, for tests that hold its build lock; replaced by resetScanner.
  scanner::VelScanner* getScanner() { return meshBuild.getScanner(); }
  // The current reconstruction driver, for tests that read its model once no
  // build holds the scanner's build lock; replaced by resetScanner.
  const Reconstructor* getReconstructor() const { return meshBuild.getReconstructor(); }
  // The engine's map, for tests and benchmarks that inspect it or search it
  // with a relocaliser of their own; lives as long as the engine.
  KeyFrameGraph& getKeyFrameGraph() { return *keyFrameGraph; }
  // Writes the cloud-marker file of the keyframes scanned so far; true when it was written.
  bool saveCloudMarker();

  void setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors);
  // Starts a mesh build unless one runs; true when it took the build lock.
  bool startReconstruction();
  // The scanner, lent with the scanner lock held (no keyframe hand-off and no
  // scanner reset while the handle lives).
  EngineHandle<scanner::VelScanner> holdScanner();
  // The reconstruction driver, lent with the scanner lock and the build lock
  // held; waits for a running build first.
  EngineHandle<Reconstructor> holdReconstructor();
  // The build task's body; true when a mesh was made.
  bool startBuildMesh(ormo::com::ReconstructionParameters parameters, std::string name);
  // Whether the last build task started has not ended yet (the settle wait asks).
  bool meshBuildTaskRunning();
  // A mesh as a build hands it over, and the test seam that replaces a
  // build's reconstruction steps (see EngineMeshBuild).
  using BuiltMesh = EngineMeshBuild::BuiltMesh;
  using MeshBuildStandIn = EngineMeshBuild::MeshBuildStandIn;
  void setMeshBuildStandIn(MeshBuildStandIn standIn);
  bool getMeshVerticesSize(int& vertexCount, int& indexCount, int& colorCount);
  bool getMeshVertices(float* vertices, float* indices, float* colors);
  // The two read-outs in one hold of the build lock, into arrays sized here
  // (3 floats per vertex and colour, 1 per index): the counts and the data
  // always belong to the same mesh. False, with the arrays untouched, while a
  // build runs or without a mesh.
  bool copyMesh(std::vector<float>& vertices, std::vector<float>& indices, std::vector<float>& colors);
  void getLastKeyFrameDepth(cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                            std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose, cv::Mat& image);
  // Offered with no caller in this system, from here to the voxel settings.
  void getInfosFromKeyframe(int index, cv::Mat& depth, std::vector<cv::Point3f>& pointColors,
                            std::vector<cv::Point3f>& pixelColors, Sophus::Sim3Group<float>& pose);
  void getKeyframe(int index, cv::Mat& image);
  void storeDepthMap(std::string folder);
  void keyframeGraphDumpMap(std::string& folder);
  void setReconSettings(int prepare, int samples, int depth, float scale, float minNeighbours);
  void getReconstructionParameters(float* out) const;
  // The voxel filter's settings of every later build: the host's values,
  // which a scanner reset keeps (a host fits them to how dense its scans are).
  void setReconVoxelSettings(int divisions, int minPoints, float value);
  void setVoxelSettings(const ormo::com::VoxelSettings& settings);
  ormo::com::VoxelSettings getVoxelSettings() const;
  // divisions, minimum points, value.
  void getReconstructionVoxelSettings(float* out) const;
  // Finished keyframes handed to the scanner by this engine.
  int getScannedKeyFrameCount() const { return meshBuild.getScannedKeyFrameCount(); }

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  const Eigen::Matrix3f& getK() const { return K; }
  bool isSlamEnabled() const { return slamEnabled; }

  // Offered with no caller: does nothing.
  void publishKeyframeGraph() {}
  // Offered with no caller: asks the mapping thread for a depth-map debug image.
  void requestDepthMapScreenshot(const std::string& file);

  // Test hook: the thread calls `fault` at the start of its next pass, so a
  // test can make a thread's work throw.
  void injectThreadFault(EngineThread thread, std::function<void()> fault);

 private:
  // Thread bodies.
  void mappingThreadLoop();
  void constraintSearchThreadLoop();
  // True while finished keyframes still wait for the constraint search.
  bool constraintsPending();
  void optimizationThreadLoop();
  // Runs a fault injected for the thread, if any.
  void runInjectedFault(EngineThread thread);
  bool faultWaiting(EngineThread thread) const { return (injectedFaultMask >> static_cast<int>(thread)) & 1u; }
  // What a thread loop does with the exception that ended it.
  void stopAfterThreadFailure(const char* thread, const char* what);
  // Wakes finalize after a requested pass has ended.
  void signalFinalizeProgress();
  // Waits (timed and woken) until done() holds or the engine stops or fails.
  void waitForFinalizeStep(const std::function<bool()>& done);

  // Mapping (mapping thread).
  bool doMappingIteration();
  bool updateKeyframe();
  void changeKeyframe(bool noCreate, bool force, float maxScore);
  void createNewCurrentKeyframe(std::shared_ptr<Frame> candidate);
  void loadNewCurrentKeyframe(Frame* keyframe);
  void finishCurrentKeyframe();
  void discardCurrentKeyframe();
  void takeRelocalizeResult();
  void mergeOptimizationOffset();
  void debugDisplayDepthMap();
  // Once per mapping iteration: the depth map's and the engine's rate samples.
  void addTimingSamples();
  // Hands a finished keyframe to the scanner and starts a mesh build.
  void scanFinishedKeyframe(Frame* keyframe);
  void getKeyframeRAWData(Frame* keyframe, ormo::com::KeyFrameRAWData& record);

  // Constraints and pose graph (constraint-search and optimisation threads).
  int findConstraintsForNewKeyFrames(Frame* newKeyFrame, bool forceParent, bool useFABMAP, float closeCandidatesTH);
  // The steps of that search, in order.
  struct ConstraintCandidates;
  using ConstraintList = std::vector<std::unique_ptr<KFConstraintStruct>>;
  // Stored keyframes the keyframe may see and is not connected to, with their estimates.
  ConstraintCandidates findUnconnectedCandidates(Frame* keyframe, Frame* parent, bool useFABMAP, bool includeClose);
  // Picks the close candidates (confirmed by test trackings) and the far ones.
  void sortCloseAndFar(Frame* keyframe, ConstraintCandidates& candidates);
  // Drops candidates that failed before from the same estimate, then keeps the allowed numbers.
  void dropRetriedAndLimit(Frame* keyframe, ConstraintCandidates& candidates);
  // Measures the close, then the far candidates; accepted pairs go into the list.
  void measureCandidates(Frame* keyframe, ConstraintCandidates& candidates, ConstraintList& constraints);
  // Measures the keyframe against its parent, or ties it by the fallback constraint.
  void measureParent(Frame* keyframe, Frame* parent, const ConstraintCandidates& candidates,
                     ConstraintList& constraints);
  // Adds the keyframe and its constraints to the graph and wakes the optimiser.
  void insertIntoGraph(Frame* keyframe, ConstraintList& constraints);
  // Coarse-to-fine two-way test of one candidate against the keyframe in
  // newKeyframeReference; on success e1 and e2 hold the two constraints,
  // otherwise both are empty and the failure is remembered.
  void testConstraint(Frame* candidate, std::unique_ptr<KFConstraintStruct>& e1,
                      std::unique_ptr<KFConstraintStruct>& e2, const Sim3& candidateToKeyframe, float strictness);
  // Two-way Sim(3) alignment of the keyframes of A and B on the levels,
  // refining both estimates; the forward-backward consistency, or 1e20 when
  // an alignment failed. Fills e1 (A to B's keyframe) and e2 when given.
  float tryTrackSim3(TrackingReference* A, TrackingReference* B, int levelStart, int levelEnd, Sim3& AtoB,
                     Sim3& BtoA, KFConstraintStruct* e1, KFConstraintStruct* e2);
  bool retrackOlderKeyframe(int& failedCount);
  int fullReConstraintTrack();
  bool optimizationIteration(int iterations, float minChange);
  void optimizeGraph();  // offered with no caller

  std::shared_ptr<Frame> getCurrentKeyFrame();
  std::shared_ptr<Frame> getLatestTrackedFrame();
  void notifyMappingThread();
  void waitUntilMapped();
  // Ends and joins the mapping, constraint-search and optimisation threads.
  void stopThreads();

  int width;
  int height;
  Eigen::Matrix3f K;
  const bool slamEnabled;
  std::atomic<bool> scannerMode;
  std::atomic<bool> trackingGood{true};
  std::atomic<bool> threadFailed{false};

  // Smoothed step times and rates, the back end's totals, the mapping work time.
  EngineTimings timings;
  // Scanner, reconstruction driver, build task, mesh and build settings.
  EngineMeshBuild meshBuild;

  std::unique_ptr<TrackingReference> trackingReference;
  std::unique_ptr<SE3Tracker> tracker;
  std::unique_ptr<DepthMap> depthMap;
  std::unique_ptr<TrackingReference> mappingTrackingReference;
  std::unique_ptr<TrackableKeyFrameSearch> trackableKeyFrameSearch;
  std::unique_ptr<Sim3Tracker> constraintTracker;
  std::unique_ptr<SE3Tracker> constraintSE3Tracker;
  std::unique_ptr<TrackingReference> newKeyframeReference;
  std::unique_ptr<TrackingReference> candidateReference;

  // Result of the last tracked frame (informative).
  float tracking_lastResidual = 0, tracking_lastUsage = 0, tracking_lastGoodPerBad = 0,
        tracking_lastGoodPerTotal = 0;
  std::atomic<float> lastTrackingScore{0};
  std::atomic<int> lastScoredFrameId{-1};

  std::condition_variable newFrameMappedSignal;
  std::mutex newFrameMappedMutex;
  bool mappingPassActive = false;     // guarded by newFrameMappedMutex
  std::uint64_t mappingPassCount = 0;  // passes ended, guarded by newFrameMappedMutex

  Relocalizer relocalizer;
  std::unique_ptr<KeyFrameGraph> keyFrameGraph;
  std::shared_ptr<Frame> latestTrackedFrame;
  std::mutex latestTrackedFrameMutex;
  std::atomic<bool> keyframeRequested{false};
  // Keyframes finished, each counted once (see getKeyFrameGraphSize).
  std::atomic<int> finishedKeyFrames{0};

  std::deque<std::shared_ptr<Frame>> unmappedTrackedFrames;
  std::mutex unmappedTrackedFramesMutex;
  std::condition_variable unmappedTrackedFramesSignal;

  std::deque<Frame*> newKeyFrames;
  std::mutex newKeyFramesMutex;
  std::condition_variable newKeyFramesSignal;
  // Set (under newKeyFramesMutex) while the constraint search links a keyframe it took off the queue.
  std::atomic<bool> constraintSearchBusy{false};

  std::shared_ptr<Frame> currentKeyFrame;
  std::shared_ptr<Frame> trackingReferenceFrame;
  std::mutex currentKeyFrameMutex;

  std::thread mappingThread;
  std::thread constraintSearchThread;
  std::thread optimizationThread;
  std::atomic<bool> keepRunning{true};

  std::atomic<bool> newConstraintAdded{false};
  // Set from taking newConstraintAdded until the optimisation iterations it
  // led to have ended; guarded by newConstraintMutex.
  bool optimizationPassActive = false;
  std::mutex newConstraintMutex;
  std::condition_variable newConstraintSignal;
  std::mutex poseGraphMutex;
  std::atomic<bool> unmergedOptimizationResult{false};
  std::shared_mutex poseConsistencyMutex;

  std::atomic<bool> depthMapScreenshotRequested{false};
  std::string depthMapScreenshotFile;
  std::atomic<int> lastRetrackConstraintCount{0};
  std::atomic<bool> finalOptimizationRequested{false};
  std::mutex finalizeMutex;
  std::condition_variable finalizeSignal;

  std::mutex injectedFaultMutex;  // guards injectedFaults and changes of the mask
  std::function<void()> injectedFaults[3];
  std::atomic<unsigned> injectedFaultMask{0};  // bit per EngineThread with a fault waiting
};

}  // namespace velan

// The exported functions: thin forwarders to the process-wide tracker object.
//
// Safety rules of the boundary:
// - Every export works without a tracker object (before the first
//   native_resetNativeWrapper, after native_onDestroy): it does nothing and
//   returns its failure value; a queued export says so in one console line.
// - One boundary lock serialises native_trackFrame with every direct export
//   and with the replacement of the tracker object, so no direct export runs
//   inside a frame. Queued exports only append to the command queue and take
//   just the lock that keeps the object alive while they do.
// - No exception leaves an export: each one catches, prints one line and
//   returns its failure value.
// - An output pointer that is null where something would be written makes
//   the export write nothing and print one line.
// - A copy export writes at most the count its size query last returned on
//   the calling thread: another thread may send frames or reset markers, or
//   ask the same size query, between the two calls.
// - The debug callback runs after the boundary lock is released, so it may
//   call any export.
#include "kestor/NativePlugin.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <opencv2/core.hpp>

#include "plugin/ByteArrayToMat.h"
#include "plugin/KestorCalls.h"
#include "plugin/Nv21ToRgb.h"
#include "vision/com/VoxelSettings.h"
#include "kestor/Console.h"

// The tracker object is opaque here: the exports reach it through these calls.
namespace calls = velan::calls;

namespace {

velan::Kestor* m_ptrKestor = nullptr;
std::atomic<KestorDebugCallback> Debug{nullptr};

// Held by native_trackFrame, every direct export and the object's replacement.
std::mutex boundaryMutex;
// Guards m_ptrKestor itself: writers hold it exclusively (always inside
// boundaryMutex), queued exports hold it shared while they append a command.
std::shared_mutex trackerPointerMutex;

// The error text handed to the host; it lives as long as the library.
std::string errorCatchText;

// What the size queries last returned on this thread, per read-out; the copy
// exports write no more. Per thread, so that host threads that each size
// their own arrays never see another thread's count.
struct QueriedCounts {
  std::uint64_t depthMapPoints = 0;
  std::uint64_t cloudPoints = 0;
  std::uint64_t rays = 0;
  calls::MeshCounts mesh;
};
thread_local QueriedCounts queried;

template <typename Result, typename Body>
Result guarded(const char* name, Result failure, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    zarn::printLine(name, ": ", e.what());
  } catch (...) {
    zarn::printLine(name, ": unknown failure");
  }
  return failure;
}

template <typename Body>
void guardedVoid(const char* name, Body&& body) {
  guarded(name, 0, [&] {
    body();
    return 0;
  });
}

// Runs a direct export on the tracker object under the boundary lock.
template <typename Result, typename Body>
Result direct(const char* name, Result failure, Body&& body) {
  return guarded(name, failure, [&]() -> Result {
    std::lock_guard<std::mutex> lock(boundaryMutex);
    if (!m_ptrKestor) return failure;
    return body(*m_ptrKestor);
  });
}

template <typename Body>
void directVoid(const char* name, Body&& body) {
  direct(name, 0, [&](velan::Kestor& kestor) {
    body(kestor);
    return 0;
  });
}

// Appends a command; without a tracker object the command is dropped.
template <typename Body>
void queued(const char* name, Body&& body) {
  guardedVoid(name, [&] {
    std::shared_lock<std::shared_mutex> lock(trackerPointerMutex);
    if (!m_ptrKestor) {
      zarn::printLine(name, ": no tracker object (call native_resetNativeWrapper first); request dropped");
      return;
    }
    body(*m_ptrKestor);
  });
}

// Swaps the tracker object; the caller holds boundaryMutex.
velan::Kestor* exchangeTracker(velan::Kestor* next) {
  std::unique_lock<std::shared_mutex> lock(trackerPointerMutex);
  velan::Kestor* previous = m_ptrKestor;
  m_ptrKestor = next;
  return previous;
}

// Destroys the tracker object when the process ends or the library is
// unloaded without native_onDestroy. Objects with static storage are
// destroyed in the reverse order of their construction (at exit and, for
// this library's own, at dlclose), so this one is made once the
// process-wide objects the engine uses exist: it goes, and joins the
// engine's threads, before any of them.
struct TrackerObjectAtUnload {
  TrackerObjectAtUnload() { calls::makeProcessWideObjects(); }
  ~TrackerObjectAtUnload() {
    guardedVoid("unload", [] {
      std::lock_guard<std::mutex> lock(boundaryMutex);
      calls::destroyTracker(exchangeTracker(nullptr));
    });
  }
  TrackerObjectAtUnload(const TrackerObjectAtUnload&) = delete;
  TrackerObjectAtUnload& operator=(const TrackerObjectAtUnload&) = delete;
};

void registerTeardownAtUnload() { static TrackerObjectAtUnload trackerObjectAtUnload; }

std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// True when every output is given; otherwise prints one line naming the export.
bool outputsGiven(const char* name, std::initializer_list<const void*> outputs) {
  for (const void* output : outputs) {
    if (output == nullptr) {
      zarn::printLine(name, ": refused a null output pointer; nothing written");
      return false;
    }
  }
  return true;
}

// An array output may be null when nothing is to be written into it.
const void* neededArray(const void* array, std::uint64_t count) {
  static const char present = 0;
  return count == 0 ? &present : array;
}

void deliverToDebugCallback(const std::string& text) {
  if (KestorDebugCallback callback = Debug.load()) callback(text.c_str());
}

bool validImageRequest(const char* name, unsigned char* data, int rows, int cols, int channels) {
  if (data == nullptr || rows <= 0 || cols <= 0 || (channels != 1 && channels != 3 && channels != 4)) {
    zarn::printLine(name, ": refused image of ", rows, " x ", cols, " x ", channels,
                    " (needs a buffer, positive size and 1, 3 or 4 channels)");
    return false;
  }
  return true;
}

}  // namespace

bool native_trackFrame(unsigned char* image, int rows, int cols, float* pose, int* events, int unused, int channels,
                       bool decode, bool flip, bool keep, float* orientationPrior) {
  return direct("native_trackFrame", false, [&](velan::Kestor& kestor) {
    float scratchPose[7] = {0, 0, 0, 0, 0, 0, 1};
    const float identityPrior[4] = {0, 0, 0, 1};
    return calls::trackFrame(kestor, image, rows, cols, pose ? pose : scratchPose, events, unused, channels, decode,
                             flip, keep, orientationPrior ? orientationPrior : identityPrior);
  });
}

void native_resetTrackers() {
  queued("native_resetTrackers", [](velan::Kestor& k) { calls::resetTrackers(k); });
}

void native_resetMarkerTracker() {
  queued("native_resetMarkerTracker", [](velan::Kestor& k) { calls::resetMarkerTracker(k); });
}

void native_setDebug(bool on) {
  queued("native_setDebug", [on](velan::Kestor& k) { calls::setDebug(k, on); });
}

void native_resetIntrinsicMatrix(float fx, float fy, float cx, float cy) {
  queued("native_resetIntrinsicMatrix", [=](velan::Kestor& k) { calls::resetIntrinsicMatrix(k, fx, fy, cx, cy); });
}

void native_setOdometryIntrinsic(float fx, float fy, float cx, float cy, int scale) {
  queued("native_setOdometryIntrinsic",
         [=](velan::Kestor& k) { calls::setOdometryIntrinsic(k, fx, fy, cx, cy, scale); });
}

void native_setMarkerTrackerIntrinsic(float fx, float fy, float cx, float cy) {
  queued("native_setMarkerTrackerIntrinsic",
         [=](velan::Kestor& k) { calls::setMarkerTrackerIntrinsic(k, fx, fy, cx, cy); });
}

void native_setOdometryHeightAndWidth(int width, int height) {
  queued("native_setOdometryHeightAndWidth",
         [=](velan::Kestor& k) { calls::setOdometryHeightAndWidth(k, width, height); });
}

void native_initAndResetScanner(bool scannerMode, const char* scannerFolder) {
  const std::string folder = textOrEmpty(scannerFolder);
  queued("native_initAndResetScanner", [&](velan::Kestor& k) {
    calls::setScannerMode(k, scannerMode);
    calls::setScannerPath(k, folder);
  });
}

void native_addMarker(unsigned char* image, int rows, int cols, int channels, bool decode, bool flip, bool show) {
  queued("native_addMarker", [&](velan::Kestor& k) {
    if (!validImageRequest("native_addMarker", image, rows, cols, channels)) return;
    // The command runs later, when the host may have reused its buffer: it
    // gets a copy of the bytes of its own.
    cv::Mat copy(rows, cols, CV_8UC(channels));
    std::memcpy(copy.data, image, copy.total() * copy.elemSize());
    cv::Mat marker = velan::byteArrayToMat(copy.data, rows, cols, channels, decode, flip, show, "marker");
    if (marker.data == copy.data) marker = copy;  // keep the copy's ownership
    calls::addMarker(k, marker);
  });
}

void native_addCloudMarker(std::string path, unsigned char* image, int rows, int cols, int channels, bool decode,
                           bool flip, bool show) {
  queued("native_addCloudMarker", [&](velan::Kestor& k) {
    // The image takes no part in loading a cloud marker; the command keeps a
    // copy so that it never holds a view of a buffer the host may free.
    cv::Mat wrapped = velan::byteArrayToMat(image, rows, cols, channels, decode, flip, show, "cloudMarker");
    calls::addCloudMarker(k, path, wrapped.clone());
  });
}

void native_addCloudMarkerYaml(const char* path) {
  const std::string file = textOrEmpty(path);
  queued("native_addCloudMarkerYaml",
         [&](velan::Kestor& k) { calls::addCloudMarker(k, file, cv::Mat::eye(3, 3, CV_64F)); });
}

void native_resetNativeWrapper() {
  guardedVoid("native_resetNativeWrapper", [] {
    registerTeardownAtUnload();
    std::lock_guard<std::mutex> lock(boundaryMutex);
    // The new object exists before the old one goes, as hosts expect.
    auto* fresh = calls::makeTracker();
    calls::destroyTracker(exchangeTracker(fresh));
  });
}

void native_onDestroy() {
  guardedVoid("native_onDestroy", [] {
    std::lock_guard<std::mutex> lock(boundaryMutex);
    // Destroying waits for the object's tasks and joins its engine threads.
    calls::destroyTracker(exchangeTracker(nullptr));
  });
}

void native_doSlam(bool on) {
  directVoid("native_doSlam", [on](velan::Kestor& k) { calls::enableSlam(k, on); });
}

void native_resizeOdometry(bool on) {
  directVoid("native_resizeOdometry", [on](velan::Kestor& k) { calls::resizeOdometry(k, on); });
}

void native_setMarkerPoseType(int type) {
  directVoid("native_setMarkerPoseType", [type](velan::Kestor& k) { calls::setMarkerPoseType(k, type); });
}

void native_needResetMarkerTracker(bool) {
  directVoid("native_needResetMarkerTracker", [](velan::Kestor& k) { calls::needResetMarkerTracker(k); });
}

void native_setTempDir(const char* folder) {
  const std::string text = textOrEmpty(folder);
  directVoid("native_setTempDir", [&](velan::Kestor& k) { calls::setTempDir(k, text); });
}

void native_setBuildMeshSettings(bool buildMesh, bool textureMesh, bool removeUnseenFaces, bool vertexColors) {
  directVoid("native_setBuildMeshSettings", [=](velan::Kestor& k) {
    calls::setBuildMeshSettings(k, buildMesh, textureMesh, removeUnseenFaces, vertexColors);
  });
}

void native_setReconstructionSettings(int prepare, int samplesPerNode, int depth, float scale,
                                      float normalMinNeighbours) {
  directVoid("native_setReconstructionSettings", [=](velan::Kestor& k) {
    calls::setReconstructionParameters(k, prepare, samplesPerNode, depth, scale, normalMinNeighbours);
  });
}

void native_getReconstructionSettings(float* out) {
  if (!outputsGiven("native_getReconstructionSettings", {out})) return;
  directVoid("native_getReconstructionSettings",
             [=](velan::Kestor& k) { calls::getReconstructionParameters(k, out); });
}

void native_setReconstructionVoxelSettings(int divisions, int minPoints, float value) {
  ormo::com::VoxelSettings settings;
  settings.divisions = divisions;
  settings.minPoints = minPoints;
  settings.value = value;
  directVoid("native_setReconstructionVoxelSettings",
             [=](velan::Kestor& k) { calls::setReconstructionVoxelSettings(k, settings); });
}

void native_getReconstructionVoxelSettings(float* out) {
  if (!outputsGiven("native_getReconstructionVoxelSettings", {out})) return;
  directVoid("native_getReconstructionVoxelSettings",
             [=](velan::Kestor& k) { calls::getReconstructionVoxelSettings(k, out); });
}

bool native_getMarkerTrackerPose(float* odometryQuaternion, float* odometryPosition, float* markerQuaternion,
                                 float* markerPosition, float* scale) {
  if (!outputsGiven("native_getMarkerTrackerPose",
                    {odometryQuaternion, odometryPosition, markerQuaternion, markerPosition, scale}))
    return false;
  return direct("native_getMarkerTrackerPose", false, [&](velan::Kestor& k) {
    return calls::getMarkerPoseLastKeyFrame(k, odometryQuaternion, odometryPosition, markerQuaternion,
                                                     markerPosition, scale);
  });
}

bool native_MarkerInmarkerSpaceAndCamInOdoemtrySpace(float* odometryPosition, float* lastRayPoint,
                                                     float* markerTranslation, float* odometryQuaternion,
                                                     float* markerQuaternion) {
  const char* name = "native_MarkerInmarkerSpaceAndCamInOdoemtrySpace";
  if (!outputsGiven(name, {odometryPosition, lastRayPoint, markerTranslation, odometryQuaternion, markerQuaternion}))
    return false;
  std::optional<std::string> callbackText;
  const bool ok = direct(name, false, [&](velan::Kestor& k) {
    const bool found = calls::markerInMarkerSpaceAndCamInOdometrySpace(
        k, odometryPosition, lastRayPoint, markerTranslation, odometryQuaternion, markerQuaternion);
    if (!found) callbackText = calls::getErrorText(k);
    return found;
  });
  if (callbackText) guardedVoid(name, [&] { deliverToDebugCallback(*callbackText); });
  return ok;
}

void native_getMarkerCenter(float* centre) {
  if (!outputsGiven("native_getMarkerCenter", {centre})) return;
  directVoid("native_getMarkerCenter", [=](velan::Kestor& k) { calls::getMarkerCenter(k, centre); });
}

void native_getMarkerCenterDepth(float* depth) {
  if (!outputsGiven("native_getMarkerCenterDepth", {depth})) return;
  directVoid("native_getMarkerCenterDepth", [=](velan::Kestor& k) { calls::getMarkerCenterDepth(k, depth); });
}

void native_getMarkerCenterAndTranslationAndRotationInMarkerSpace(double* centre, double* translation,
                                                                  double* quaternion) {
  if (!outputsGiven("native_getMarkerCenterAndTranslationAndRotationInMarkerSpace", {centre, translation, quaternion}))
    return;
  directVoid("native_getMarkerCenterAndTranslationAndRotationInMarkerSpace", [=](velan::Kestor& k) {
    calls::getLastMarkerCenterAndPoseInMarkerSpace(k, centre, translation, quaternion);
  });
}

void native_getLasKFPose(float* pose) {
  if (!outputsGiven("native_getLasKFPose", {pose})) return;
  directVoid("native_getLasKFPose", [=](velan::Kestor& k) { calls::getLastKFPose(k, pose); });
}

int native_getKFSize() {
  return direct("native_getKFSize", 0, [](velan::Kestor& k) { return calls::getKFSize(k); });
}

bool native_isSlamEnabled() {
  return direct("native_isSlamEnabled", false, [](velan::Kestor& k) { return calls::isSlamEnabled(k); });
}

// Each size query forgets its thread's earlier count first: an answer of 0
// for want of a tracker object (or a failure) must also hold the copy that
// follows to 0, whatever object exists by then.

int native_getPointCloudSize() {
  queried.depthMapPoints = 0;
  return direct("native_getPointCloudSize", 0, [](velan::Kestor& k) {
    const int count = calls::getCachedPointCloudSize(k);
    queried.depthMapPoints = static_cast<std::uint64_t>(count);
    return count;
  });
}

void native_getDepthMapInVectors(float* points, unsigned char* colours) {
  directVoid("native_getDepthMapInVectors", [=](velan::Kestor& k) {
    const std::uint64_t limit = queried.depthMapPoints;
    if (!outputsGiven("native_getDepthMapInVectors", {neededArray(points, limit), neededArray(colours, limit)}))
      return;
    calls::get3dPoints(k, points, colours, limit);
  });
}

std::uint64_t native_getCachedCloudSize() {
  queried.cloudPoints = 0;
  return direct("native_getCachedCloudSize", std::uint64_t{0}, [](velan::Kestor& k) {
    queried.cloudPoints = static_cast<std::uint64_t>(calls::getCachedCloudSize(k));
    return queried.cloudPoints;
  });
}

void native_getCachedPointCloud(float* points, unsigned char* colours) {
  directVoid("native_getCachedPointCloud", [=](velan::Kestor& k) {
    const std::uint64_t limit = queried.cloudPoints;
    if (!outputsGiven("native_getCachedPointCloud", {neededArray(points, limit), neededArray(colours, limit)}))
      return;
    calls::getCachedPointCloud(k, points, colours, limit);
  });
}

std::uint64_t native_getRaySize() {
  queried.rays = 0;
  return direct("native_getRaySize", std::uint64_t{0}, [](velan::Kestor& k) {
    queried.rays = static_cast<std::uint64_t>(calls::getRaySize(k));
    return queried.rays;
  });
}

void native_getRaysTriangulation(double* cameraPositions, double* rayPoints) {
  directVoid("native_getRaysTriangulation", [=](velan::Kestor& k) {
    const std::uint64_t limit = queried.rays;
    if (!outputsGiven("native_getRaysTriangulation",
                      {neededArray(cameraPositions, limit), neededArray(rayPoints, limit)}))
      return;
    calls::getRays(k, cameraPositions, rayPoints, limit);
  });
}

void native_getMeshVerticesSize(float* vertexCount, float* indexCount, float* colourCount) {
  queried.mesh = {};
  if (!outputsGiven("native_getMeshVerticesSize", {vertexCount, indexCount, colourCount})) return;
  directVoid("native_getMeshVerticesSize", [=](velan::Kestor& k) {
    queried.mesh = calls::getMeshCounts(k);
    *vertexCount = static_cast<float>(queried.mesh.vertices);
    *indexCount = static_cast<float>(queried.mesh.indices);
    *colourCount = static_cast<float>(queried.mesh.colours);
  });
}

void native_getMeshVertices(float* vertices, float* indices, float* colours) {
  directVoid("native_getMeshVertices", [=](velan::Kestor& k) {
    const calls::MeshCounts limit = queried.mesh;
    if (!outputsGiven("native_getMeshVertices", {neededArray(vertices, limit.vertices),
                                                 neededArray(indices, limit.indices),
                                                 neededArray(colours, limit.colours)}))
      return;
    calls::getMeshVertices(k, vertices, indices, colours, limit);
  });
}

const char* native_getErrorCatch() {
  return guarded("native_getErrorCatch", "", [] {
    std::lock_guard<std::mutex> lock(boundaryMutex);
    errorCatchText = m_ptrKestor ? calls::getErrorText(*m_ptrKestor) : std::string();
    return errorCatchText.c_str();
  });
}

void native_saveCloudMarker() {
  directVoid("native_saveCloudMarker", [](velan::Kestor& k) { calls::saveCloudMarker(k); });
}

void native_savePointCloudToYaml(bool unusedFirst, bool unusedSecond, bool unusedThird) {
  directVoid("native_savePointCloudToYaml",
             [=](velan::Kestor& k) { calls::savePointCloud(k, unusedFirst, unusedSecond, unusedThird); });
}

void native_YUV2RGB(int width, int height, unsigned char* source, unsigned char* destination) {
  guardedVoid("native_YUV2RGB", [&] {
    if (width <= 0 || height <= 0 || !source || !destination) {
      zarn::printLine("native_YUV2RGB: refused ", width, " x ", height, " conversion");
      return;
    }
    const cv::Mat nv21(height + height / 2, width, CV_8UC1, source);
    cv::Mat rgb(height, width, CV_8UC3, destination);
    velan::nv21ToRgb(nv21, rgb);
  });
}

bool native_test() {
  zarn::printLine("native_test()");
  return true;
}

void SetDebugFunction(KestorDebugCallback callback) { Debug.store(callback); }

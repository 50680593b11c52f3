// The plug-in's contract with its host: the 46 exported functions, the
// records they fill, the event codes by name, and the bounds of what the
// configuration exports accept. A host includes this header and nothing else
// of the plug-in.
//
// Conventions every host relies on:
// - All arrays are allocated by the caller. A copy export writes at most the
//   count that the last call of its size query on the same thread returned
//   (native_getPointCloudSize, native_getCachedCloudSize, native_getRaySize,
//   native_getMeshVerticesSize), whatever happened in between; before any
//   size query on that thread it writes nothing. Query and copy on one thread.
// - An output pointer that is null (where something would be written) makes
//   the export write nothing and print one line; an array whose count is 0
//   may be null.
// - The events array of native_trackFrame receives the pending event codes of
//   the frame, at most kMaxEventsPerFrame of them; codes beyond that stay
//   pending for the next frame. No count and no terminator is written, and
//   codes are positive, so a host pre-fills its array with zeros.
// - Queued configuration exports take effect at the start of the next
//   native_trackFrame; their events arrive with that frame. Values outside the
//   bounds below are refused with one console line and change nothing.
// - Every export is safe before native_resetNativeWrapper and after
//   native_onDestroy: it then does nothing and returns false, 0 or "".
// - Direct exports may come from any thread. The debug callback is called
//   after the plug-in has released its locks, so it may call any export.
// - No exception leaves an export.
#pragma once

#include <cstdint>
#include <string>

#define KESTOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace kestor {

// Largest number of event codes one native_trackFrame call writes.
constexpr int kMaxEventsPerFrame = 64;

// The pose record: 7 floats, translation x, y, z, then the quaternion x, y,
// z, w of the camera-to-world similarity transform as the engine stores it
// (not normalised: its norm is the scale).
constexpr int kPoseRecordFloats = 7;
enum PoseRecordIndex : int { kPoseX = 0, kPoseY, kPoseZ, kPoseQx, kPoseQy, kPoseQz, kPoseQw };

// Event codes written into the events array of native_trackFrame.
namespace event {
enum Code : int {
  OdometryLost = 1,           // the frame was not tracked (also every engine's first frame)
  NewKeyFrame = 3,            // the engine made a keyframe
  MarkerSearchStarted = 4,    // a marker search started on a frame
  MarkerSearchFinished = 5,   // a marker search ended
  MarkerFound = 6,            // the marker search found the marker
  NoInput = 8,                // a marker search was given an empty frame
  AffinePose = 9,             // the affine marker pose was computed
  MarkerAdded = 10,           // an image marker was added
  MarkerTrackerReset = 11,    // the marker tracker was reset
  TrackersReset = 12,         // odometry and marker tracker were reset
  IntrinsicsSet = 13,         // camera intrinsics were accepted
  TriangulationAccepted = 14, // a triangulated marker centre was accepted
  CloudMarkerSaved = 16,      // the cloud-marker file was written
  MeshUpdated = 22,           // a new mesh is ready to be read
};
}  // namespace event

// What the size and intrinsics setters accept. Image sides (the odometry
// size, and the sizes derived from a principal point: twice cx and cy, or
// cx and cy when one camera drives both trackers with odometry resizing on)
// lie in [kMinImageSide, kMaxImageSide]; focal lengths are finite, positive
// and at most kMaxFocalLength; principal points are finite and positive;
// the odometry tracking scale lies in [kMinTrackingScale, kMaxTrackingScale]
// (0 stands for 1).
constexpr int kMinImageSide = 16;
constexpr int kMaxImageSide = 4096;
constexpr float kMaxFocalLength = 100000.0f;
constexpr int kMinTrackingScale = 1;
constexpr int kMaxTrackingScale = 16;
// The mesh build's voxel filter: divisions along the cloud's longest side lie
// in [1, kMaxVoxelDivisions] (the filter visits divisions^3 cells), the
// minimum points per voxel are 0 or more.
constexpr int kMaxVoxelDivisions = 2000;

}  // namespace kestor

typedef void (*KestorDebugCallback)(const char* message);

// Frame road.
KESTOR_EXPORT bool native_trackFrame(unsigned char* image, int rows, int cols, float* pose, int* events,
                                     int unused, int channels, bool decode, bool flip, bool keep,
                                     float* orientationPrior);

// Queued configuration.
KESTOR_EXPORT void native_resetTrackers();
KESTOR_EXPORT void native_resetMarkerTracker();
KESTOR_EXPORT void native_setDebug(bool on);
KESTOR_EXPORT void native_resetIntrinsicMatrix(float fx, float fy, float cx, float cy);
KESTOR_EXPORT void native_setOdometryIntrinsic(float fx, float fy, float cx, float cy, int scale);
KESTOR_EXPORT void native_setMarkerTrackerIntrinsic(float fx, float fy, float cx, float cy);
KESTOR_EXPORT void native_setOdometryHeightAndWidth(int width, int height);
KESTOR_EXPORT void native_initAndResetScanner(bool scannerMode, const char* scannerFolder);
KESTOR_EXPORT void native_addMarker(unsigned char* image, int rows, int cols, int channels, bool decode,
                                    bool flip, bool show);
KESTOR_EXPORT void native_addCloudMarker(std::string path, unsigned char* image, int rows, int cols,
                                         int channels, bool decode, bool flip, bool show);
KESTOR_EXPORT void native_addCloudMarkerYaml(const char* path);

// Direct configuration.
KESTOR_EXPORT void native_resetNativeWrapper();
KESTOR_EXPORT void native_onDestroy();
KESTOR_EXPORT void native_doSlam(bool on);
KESTOR_EXPORT void native_resizeOdometry(bool on);
KESTOR_EXPORT void native_setMarkerPoseType(int type);
KESTOR_EXPORT void native_needResetMarkerTracker(bool flag);
KESTOR_EXPORT void native_setTempDir(const char* folder);
KESTOR_EXPORT void native_setBuildMeshSettings(bool buildMesh, bool textureMesh, bool removeUnseenFaces,
                                               bool vertexColors);
// The surface solver's settings (cloud preparation, samples per node, tree
// depth, scale, normal neighbours); accepted and without effect, as their read-out.
KESTOR_EXPORT void native_setReconstructionSettings(int prepare, int samplesPerNode, int depth, float scale,
                                                    float normalMinNeighbours);
KESTOR_EXPORT void native_getReconstructionSettings(float* out);
// The voxel filter of the mesh builds: divisions along the scanned cloud's
// longest side, the points a voxel must hold more than to give a point, and a
// value carried along (0.02). Defaults 500, 2, 0.02; bounds above. The
// settings last across engine rebuilds and scans.
KESTOR_EXPORT void native_setReconstructionVoxelSettings(int divisions, int minPoints, float value);
// Writes 3 floats: divisions, minimum points, value.
KESTOR_EXPORT void native_getReconstructionVoxelSettings(float* out);

// Direct queries and saving.
KESTOR_EXPORT bool native_getMarkerTrackerPose(float* odometryQuaternion, float* odometryPosition,
                                               float* markerQuaternion, float* markerPosition, float* scale);
KESTOR_EXPORT bool native_MarkerInmarkerSpaceAndCamInOdoemtrySpace(float* odometryPosition, float* lastRayPoint,
                                                                   float* markerTranslation,
                                                                   float* odometryQuaternion,
                                                                   float* markerQuaternion);
KESTOR_EXPORT void native_getMarkerCenter(float* centre);
KESTOR_EXPORT void native_getMarkerCenterDepth(float* depth);
KESTOR_EXPORT void native_getMarkerCenterAndTranslationAndRotationInMarkerSpace(double* centre,
                                                                                double* translation,
                                                                                double* quaternion);
KESTOR_EXPORT void native_getLasKFPose(float* pose);
KESTOR_EXPORT int native_getKFSize();
KESTOR_EXPORT bool native_isSlamEnabled();
KESTOR_EXPORT int native_getPointCloudSize();
KESTOR_EXPORT void native_getDepthMapInVectors(float* points, unsigned char* colours);
KESTOR_EXPORT std::uint64_t native_getCachedCloudSize();
KESTOR_EXPORT void native_getCachedPointCloud(float* points, unsigned char* colours);
KESTOR_EXPORT std::uint64_t native_getRaySize();
KESTOR_EXPORT void native_getRaysTriangulation(double* cameraPositions, double* rayPoints);
KESTOR_EXPORT void native_getMeshVerticesSize(float* vertexCount, float* indexCount, float* colourCount);
KESTOR_EXPORT void native_getMeshVertices(float* vertices, float* indices, float* colours);
KESTOR_EXPORT const char* native_getErrorCatch();
KESTOR_EXPORT void native_saveCloudMarker();
// The save of native_saveCloudMarker without its event; the three switches
// have no effect.
KESTOR_EXPORT void native_savePointCloudToYaml(bool unusedFirst, bool unusedSecond, bool unusedThird);

// Utilities.
KESTOR_EXPORT void native_YUV2RGB(int width, int height, unsigned char* source, unsigned char* destination);
KESTOR_EXPORT bool native_test();
KESTOR_EXPORT void SetDebugFunction(KestorDebugCallback callback);

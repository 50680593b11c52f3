// The plug-in's whole boundary with its host: 46 flat C functions.
//
// Conventions every host relies on:
// - All arrays are allocated by the caller; their sizes come from the matching
//   size query (native_getPointCloudSize, native_getCachedCloudSize,
//   native_getRaySize, native_getMeshVerticesSize).
// - The events array of native_trackFrame receives the pending event codes of
//   the frame, at most kMaxEventsPerFrame of them; codes beyond that stay
//   pending for the next frame. No count and no terminator is written, and
//   codes are positive, so a host pre-fills its array with zeros.
// - Queued configuration exports take effect at the start of the next
//   native_trackFrame; their events arrive with that frame.
// - Every export is safe before native_resetNativeWrapper and after
//   native_onDestroy: it then does nothing and returns false, 0 or "".
// - No exception leaves an export.
#pragma once

#include <cstdint>
#include <string>

#define KESTOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace velan {
// Largest number of event codes one native_trackFrame call writes.
constexpr int kMaxEventsPerFrame = 64;
}  // namespace velan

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
KESTOR_EXPORT void native_setReconstructionSettings(int a, int b, int c, float d, float e);
KESTOR_EXPORT void native_getReconstructionSettings(float* out);
KESTOR_EXPORT void native_setReconstructionVoxelSettings(int a, int b, float c);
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
KESTOR_EXPORT void native_savePointCloudToYaml(bool a, bool b, bool c);

// Utilities.
KESTOR_EXPORT void native_YUV2RGB(int width, int height, unsigned char* source, unsigned char* destination);
KESTOR_EXPORT bool native_test();
KESTOR_EXPORT void SetDebugFunction(KestorDebugCallback callback);

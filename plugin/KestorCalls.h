// What the exported functions call on the process-wide tracker object.
//
// The exports see the tracker object only as an opaque type and reach it
// and its coordinator through these functions, so that they compile against
// this header alone rather than against the coordinator, the engine and the
// vision code behind them. Each function forwards one call; the boundary's
// own rules (locks, null checks, caught exceptions) stay in the exports.
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

#include "vision/com/VoxelSettings.h"

namespace velan {

class Kestor;

namespace calls {

// The tracker object's life.
void makeProcessWideObjects();
Kestor* makeTracker();
void destroyTracker(Kestor* kestor);

// One host frame: runs the queued commands, then tracks the frame.
bool trackFrame(Kestor& k, unsigned char* data, int rows, int cols, float* pose, int* events, int ignored,
                int channels, bool decode, bool flip, bool keep, const float* prior);

// Queued configuration, run by the next frame.
void resetTrackers(Kestor& k);
void setDebug(Kestor& k, bool on);
void addCloudMarker(Kestor& k, const std::string& path, cv::Mat image);
void addMarker(Kestor& k, cv::Mat image);
void setScannerMode(Kestor& k, bool on);
void setScannerPath(Kestor& k, const std::string& folder);
void resetIntrinsicMatrix(Kestor& k, float fx, float fy, float cx, float cy);
void resetMarkerTracker(Kestor& k);
void setOdometryHeightAndWidth(Kestor& k, int width, int height);
void setOdometryIntrinsic(Kestor& k, float fx, float fy, float cx, float cy, int scale);
void setMarkerTrackerIntrinsic(Kestor& k, float fx, float fy, float cx, float cy);

// Direct settings.
void enableSlam(Kestor& k, bool on);
bool isSlamEnabled(Kestor& k);
void resizeOdometry(Kestor& k, bool on);
void setTempDir(Kestor& k, const std::string& folder);
void setMarkerPoseType(Kestor& k, int type);
void needResetMarkerTracker(Kestor& k);
void setBuildMeshSettings(Kestor& k, bool buildMesh, bool textureMesh, bool removeUnseenFaces, bool vertexColors);
void setReconstructionParameters(Kestor& k, int a, int b, int c, float d, float e);
void getReconstructionParameters(Kestor& k, float* out);
void setReconstructionVoxelSettings(Kestor& k, const ormo::com::VoxelSettings& settings);
void getReconstructionVoxelSettings(Kestor& k, float* out);

// Marker read-outs.
bool getMarkerPoseLastKeyFrame(Kestor& k, float* odometryQuaternion, float* odometryPosition,
                               float* markerQuaternion, float* markerPosition, float* scale);
bool markerInMarkerSpaceAndCamInOdometrySpace(Kestor& k, float* odometryPosition, float* rayPoint,
                                              float* markerTranslation, float* odometryQuaternion,
                                              float* markerQuaternion);
void getMarkerCenter(Kestor& k, float* centre);
void getMarkerCenterDepth(Kestor& k, float* depth);
void getLastMarkerCenterAndPoseInMarkerSpace(Kestor& k, double* centre, double* translation, double* quaternion);
std::string getErrorText(Kestor& k);

// Keyframe, cloud, ray and mesh read-outs. A copy writes at most `limit`
// entries, the count its size query returned.
void getLastKFPose(Kestor& k, float* pose);
int getKFSize(Kestor& k);
int getCachedPointCloudSize(Kestor& k);
void get3dPoints(Kestor& k, float* points, unsigned char* colours, std::size_t limit);
std::size_t getCachedCloudSize(Kestor& k);
void getCachedPointCloud(Kestor& k, float* points, unsigned char* colours, std::size_t limit);
std::size_t getRaySize(Kestor& k);
void getRays(Kestor& k, double* cameraPositions, double* rayPoints, std::size_t limit);

struct MeshCounts {
  std::size_t vertices = 0, indices = 0, colours = 0;
};
MeshCounts getMeshCounts(Kestor& k);
void getMeshVertices(Kestor& k, float* vertices, float* indices, float* colours, const MeshCounts& limit);

// Files.
void saveCloudMarker(Kestor& k);
void savePointCloud(Kestor& k, bool a, bool b, bool c);

}  // namespace calls
}  // namespace velan

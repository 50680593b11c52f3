/*
 * Forwards plain functions to a Kestor object, adding no checks or locks of its own. Calls take
 * two routes: those ending in a cmd_ method only queue a change, which is applied inside the next
 * trackFrame, while the others go through on the caller's thread before they return. The object
 * lives from makeTracker to destroyTracker, and the references passed in have to fall within that
 * span.
 */
#include "plugin/KestorCalls.h"

#include "plugin/Kestor.h"

namespace velan::calls {

namespace {

ormo::slam::VelTracker& coordinator(Kestor& k) { return k.coordinator(); }

}  // namespace

void makeProcessWideObjects() { Kestor::makeProcessWideObjects(); }
Kestor* makeTracker() { return new Kestor(); }
// Runs the destructor, which discards commands still waiting; a null pointer does nothing. No
// other call may be using the object at that time.
void destroyTracker(Kestor* kestor) { delete kestor; }

bool trackFrame(Kestor& k, unsigned char* data, int rows, int cols, float* pose, int* events, int ignored,
                int channels, bool decode, bool flip, bool keep, const float* prior) {
  return k.trackFrame(data, rows, cols, pose, events, ignored, channels, decode, flip, keep, prior);
}

void resetTrackers(Kestor& k) { k.cmd_resetTrackers(); }
// Queued, unlike Kestor::setDebug, which switches at once: until a frame follows, nothing changes.
void setDebug(Kestor& k, bool on) { k.cmd_setDebug(on); }
void addCloudMarker(Kestor& k, const std::string& path, cv::Mat image) { k.cmd_addCloudMarker(path, image); }
void addMarker(Kestor& k, cv::Mat image) { k.cmd_addMarker(image); }
void setScannerMode(Kestor& k, bool on) { k.cmd_setScannerMode(on); }
void setScannerPath(Kestor& k, const std::string& folder) { k.cmd_setScannerPath(folder); }
// Sets new values rather than restoring old ones, since the queued command calls setIntrinsic. The
// odometry and the marker tracker have separate calls below.
void resetIntrinsicMatrix(Kestor& k, float fx, float fy, float cx, float cy) {
  k.cmd_resetIntrinsicMatrix(fx, fy, cx, cy);
}
void resetMarkerTracker(Kestor& k) { k.cmd_resetMarkerTracker(); }
void setOdometryHeightAndWidth(Kestor& k, int width, int height) { k.cmd_setOdometryHeightAndWidth(width, height); }
void setOdometryIntrinsic(Kestor& k, float fx, float fy, float cx, float cy, int scale) {
  k.cmd_setOdometryIntrinsic(fx, fy, cx, cy, scale);
}
void setMarkerTrackerIntrinsic(Kestor& k, float fx, float fy, float cx, float cy) {
  k.cmd_setMarkerTrackerIntrinsic(fx, fy, cx, cy);
}

void enableSlam(Kestor& k, bool on) { coordinator(k).enableSlam(on); }
// Set and read take different routes: enableSlam goes to the coordinator, while this reads
// velan::doSlam through Kestor.
bool isSlamEnabled(Kestor& k) { return k.isSlamEnabled(); }
// Goes through Kestor instead of straight to the coordinator because the flag change there is
// followed by a reset.
void resizeOdometry(Kestor& k, bool on) { k.resizeOdometry(on); }
void setTempDir(Kestor& k, const std::string& folder) { k.setTempDir(folder); }
void setMarkerPoseType(Kestor& k, int type) { coordinator(k).setMarkerPoseType(type); }
// Reaches the coordinator at once, while resetMarkerTracker waits in the queue for a frame.
void needResetMarkerTracker(Kestor& k) { coordinator(k).needResetMarkerTracker(); }
void setBuildMeshSettings(Kestor& k, bool buildMesh, bool textureMesh, bool removeUnseenFaces, bool vertexColors) {
  coordinator(k).setBuildMeshSettings(buildMesh, textureMesh, removeUnseenFaces, vertexColors);
}
void setReconstructionParameters(Kestor& k, int a, int b, int c, float d, float e) {
  coordinator(k).setReconstructionParameters(a, b, c, d, e);
}
void getReconstructionParameters(Kestor& k, float* out) { coordinator(k).getReconstructionParameters(out); }
void setReconstructionVoxelSettings(Kestor& k, const ormo::com::VoxelSettings& settings) {
  coordinator(k).setReconstructionVoxelSettings(settings);
}
void getReconstructionVoxelSettings(Kestor& k, float* out) { coordinator(k).getReconstructionVoxelSettings(out); }

bool getMarkerPoseLastKeyFrame(Kestor& k, float* odometryQuaternion, float* odometryPosition,
                               float* markerQuaternion, float* markerPosition, float* scale) {
  return coordinator(k).getMarkerPoseLastKeyFrame(odometryQuaternion, odometryPosition, markerQuaternion,
                                                  markerPosition, scale);
}
// The position, ray point and translation come before both quaternions here, while
// getMarkerPoseLastKeyFrame puts each quaternion before its position. All are float pointers, so
// the compiler does not notice a swap.
bool markerInMarkerSpaceAndCamInOdometrySpace(Kestor& k, float* odometryPosition, float* rayPoint,
                                              float* markerTranslation, float* odometryQuaternion,
                                              float* markerQuaternion) {
  return coordinator(k).markerInMarkerSpaceAndCamInOdometrySpace(odometryPosition, rayPoint, markerTranslation,
                                                                 odometryQuaternion, markerQuaternion);
}
void getMarkerCenter(Kestor& k, float* centre) { coordinator(k).getMarkerCenter(centre); }
void getMarkerCenterDepth(Kestor& k, float* depth) { coordinator(k).getMarkerCenterDepth(depth); }
void getLastMarkerCenterAndPoseInMarkerSpace(Kestor& k, double* centre, double* translation, double* quaternion) {
  coordinator(k).getLastMarkerCenterAndPoseInMarkerSpace(centre, translation, quaternion);
}
std::string getErrorText(Kestor& k) { return coordinator(k).getErrorText(); }

void getLastKFPose(Kestor& k, float* pose) { coordinator(k).getLastKFPose(pose); }
int getKFSize(Kestor& k) { return coordinator(k).getKFSize(); }
int getCachedPointCloudSize(Kestor& k) { return coordinator(k).getCachedPointCloudSize(); }
void get3dPoints(Kestor& k, float* points, unsigned char* colours, std::size_t limit) {
  coordinator(k).get3dPoints(points, colours, limit);
}
// Not the same call as getCachedPointCloudSize: each forwards to its own coordinator method, and
// that one returns an int.
std::size_t getCachedCloudSize(Kestor& k) { return coordinator(k).getCachedCloudSize(); }
void getCachedPointCloud(Kestor& k, float* points, unsigned char* colours, std::size_t limit) {
  coordinator(k).getCachedPointCloud(points, colours, limit);
}
std::size_t getRaySize(Kestor& k) { return coordinator(k).getRaySize(); }
void getRays(Kestor& k, double* cameraPositions, double* rayPoints, std::size_t limit) {
  coordinator(k).getRays(cameraPositions, rayPoints, limit);
}

MeshCounts getMeshCounts(Kestor& k) {
  const ormo::slam::VelTracker::MeshCounts counts = coordinator(k).getMeshCounts();
  // Filled by position, so the order vertices, indices, colours has to match the declaration of
  // the returned MeshCounts. getMeshVertices converts the other way by field name.
  return {counts.vertices, counts.indices, counts.colours};
}
// The indices travel as floats like the other two arrays. A 32-bit float holds whole numbers
// exactly only up to 16777216; 16777217 would already be rounded.
void getMeshVertices(Kestor& k, float* vertices, float* indices, float* colours, const MeshCounts& limit) {
  ormo::slam::VelTracker::MeshCounts counts;
  counts.vertices = limit.vertices;
  counts.indices = limit.indices;
  counts.colours = limit.colours;
  coordinator(k).getMeshVertices(vertices, indices, colours, counts);
}

// Runs before it returns, on the caller's thread, whereas addCloudMarker waits for the next frame.
void saveCloudMarker(Kestor& k) { coordinator(k).saveCloudMarker(); }
void savePointCloud(Kestor& k, bool a, bool b, bool c) { coordinator(k).savePointCloud(a, b, c); }

}  // namespace velan::calls

// The plug-in, loaded at run time the way any host loads it: dlopen, then one
// dlsym per export the host calls. Nothing of the plug-in is linked in; its
// public header gives the function types, records and event codes.
#pragma once

#include <string>

#include "kestor/NativePlugin.h"

namespace kestorhost {

class KestorPlugin {
 public:
  static constexpr const char* kLibraryName = "libKestorNativePlugin.so";

  // Loads the library at path and resolves every export below. Throws
  // HostError when the file is missing, is not a loadable library, or lacks
  // one of the exports (the message names the first missing one).
  explicit KestorPlugin(const std::string& path);

  // The library is never unloaded, as hosts keep native plug-ins loaded: a
  // plug-in may keep threads or tasks alive after native_onDestroy, and
  // unmapping their code under them would crash the process.
  ~KestorPlugin() = default;
  KestorPlugin(const KestorPlugin&) = delete;
  KestorPlugin& operator=(const KestorPlugin&) = delete;

  // Where the build and an installation put the library: next to the
  // executable, then ../plugin/ relative to the executable's folder. Throws
  // HostError listing the places searched when neither holds it.
  static std::string findNextToExecutable();

  const std::string& path() const { return m_path; }

  decltype(&native_resetNativeWrapper) resetNativeWrapper = nullptr;
  decltype(&native_setDebug) setDebug = nullptr;
  decltype(&native_doSlam) doSlam = nullptr;
  decltype(&native_resizeOdometry) resizeOdometry = nullptr;
  decltype(&native_isSlamEnabled) isSlamEnabled = nullptr;
  decltype(&native_resetIntrinsicMatrix) resetIntrinsicMatrix = nullptr;
  decltype(&native_initAndResetScanner) initAndResetScanner = nullptr;
  decltype(&native_trackFrame) trackFrame = nullptr;
  decltype(&native_getKFSize) getKFSize = nullptr;
  decltype(&native_onDestroy) onDestroy = nullptr;
  decltype(&native_addMarker) addMarker = nullptr;
  decltype(&native_addCloudMarkerYaml) addCloudMarkerYaml = nullptr;
  decltype(&native_setMarkerPoseType) setMarkerPoseType = nullptr;
  decltype(&native_getMarkerTrackerPose) getMarkerTrackerPose = nullptr;
  decltype(&native_getMarkerCenter) getMarkerCenter = nullptr;
  decltype(&native_getMeshVerticesSize) getMeshVerticesSize = nullptr;
  decltype(&native_getMeshVertices) getMeshVertices = nullptr;
  decltype(&native_setReconstructionVoxelSettings) setReconstructionVoxelSettings = nullptr;

 private:
  template <typename Function>
  void resolve(Function& slot, const char* name);

  std::string m_path;
  void* m_handle = nullptr;
};

}  // namespace kestorhost

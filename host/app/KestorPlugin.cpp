/*
 * Finds the plug-in library, loads it and fills one typed function pointer per export.
 * findNextToExecutable() supplies a path when the caller has none; the constructor opens the
 * library at its path and calls resolve() for each slot. Any missing export throws, so once the
 * constructor has returned every slot is set and can be called without a null check.
 */
#include "KestorPlugin.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "HostError.h"

namespace fs = std::filesystem;

namespace kestorhost {

// Function is deduced from the slot, so the cast yields the type declared in the plug-in's header.
// dlsym knows only the name, so slot and name must be kept in step by hand.
template <typename Function>
void KestorPlugin::resolve(Function& slot, const char* name) {
  dlerror();  // clear a stale error so the check below is about this lookup
  void* symbol = dlsym(m_handle, name);
  if (symbol == nullptr) {
    throw HostError("plug-in " + m_path + " does not export " + name);
  }
  slot = reinterpret_cast<Function>(symbol);
}

KestorPlugin::KestorPlugin(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw HostError("plug-in not found: " + path);
  // An absolute path keeps dlopen from searching the library path instead.
  m_path = fs::absolute(path, error).lexically_normal().string();
  if (error) m_path = path;

  // RTLD_NOW binds undefined functions during the load, so an unmet dependency fails here with a
  // reason instead of at a first call in mid-run. RTLD_LOCAL keeps the plug-in's symbols from
  // resolving references in libraries loaded later.
  m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    // Reading dlerror also clears it, so the result is kept and not asked for twice.
    const char* reason = dlerror();
    throw HostError("cannot load plug-in " + m_path + ": " + (reason ? reason : "unknown error"));
  }

  resolve(resetNativeWrapper, "native_resetNativeWrapper");
  resolve(getMeshVerticesSize, "native_getMeshVerticesSize");
  resolve(getMeshVertices, "native_getMeshVertices");
  resolve(setDebug, "native_setDebug");
  resolve(doSlam, "native_doSlam");
  resolve(resizeOdometry, "native_resizeOdometry");
  resolve(isSlamEnabled, "native_isSlamEnabled");
  resolve(resetIntrinsicMatrix, "native_resetIntrinsicMatrix");
  resolve(initAndResetScanner, "native_initAndResetScanner");
  resolve(trackFrame, "native_trackFrame");
  resolve(getKFSize, "native_getKFSize");
  resolve(onDestroy, "native_onDestroy");
  resolve(addMarker, "native_addMarker");
  resolve(addCloudMarkerYaml, "native_addCloudMarkerYaml");
  resolve(setMarkerPoseType, "native_setMarkerPoseType");
  resolve(getMarkerTrackerPose, "native_getMarkerTrackerPose");
  resolve(getMarkerCenter, "native_getMarkerCenter");
  resolve(setReconstructionVoxelSettings, "native_setReconstructionVoxelSettings");
}

std::string KestorPlugin::findNextToExecutable() {
  std::error_code error;
  // This link names the running binary itself, so the search does not depend on the working
  // directory.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) throw HostError("cannot locate the host executable to find the plug-in; use --plugin");
  const fs::path folder = executable.parent_path();
  // For /opt/k/bin/host the places are /opt/k/bin and then /opt/k/plugin; the first that holds the
  // file wins.
  const fs::path candidates[] = {folder / kLibraryName, (folder / ".." / "plugin" / kLibraryName).lexically_normal()};
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  throw HostError(std::string("plug-in not found: no ") + kLibraryName + " in " + candidates[0].parent_path().string() +
                  " or " + candidates[1].parent_path().string() + "; use --plugin");
}

}  // namespace kestorhost

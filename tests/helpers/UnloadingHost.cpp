// A host that leaves without native_onDestroy: it loads the plug-in, lets an
// engine run (one frame, or a scan until a mesh build runs), then ends the
// process with exit() or unloads the library with dlclose() and returns.
//
//   kestor_unloading_host <plugin> exit|dlclose frame|mesh <scan folder>
//
// Prints "engine running" once the engine is in the wanted state and
// "mesh build running" once a keyframe has started a build.
#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "kestor/NativePlugin.h"
#include "support/RenderedSequence.h"

namespace {

void* plugin = nullptr;

template <typename Function>
Function* exported(const char* name) {
  void* symbol = dlsym(plugin, name);
  if (!symbol) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::_Exit(3);
  }
  return reinterpret_cast<Function*>(symbol);
}
#define EXPORTED(name) exported<decltype(name)>(#name)

void sendFrame(const cv::Mat& frame) {
  std::array<float, 7> pose{};
  std::array<int, 128> events{};
  float prior[4] = {0, 0, 0, 1};
  EXPORTED(native_trackFrame)(frame.data, frame.rows, frame.cols, pose.data(), events.data(), 0, frame.channels(),
                              false, false, true, prior);
}

// True once a keyframe has been recorded: in scanner mode each recorded
// keyframe starts a mesh build of the scan so far.
bool meshBuildStarted(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().filename().string().rfind("depthMap-frame-", 0) == 0) return true;
  return false;
}

// Scans a sideways sweep until a mesh build is under way; false when none started.
bool scanUntilAMeshBuildRuns(const std::string& folder) {
  const kestor_test::RenderedSequence sequence =
      kestor_test::renderSequence(kestor_test::sidewaysSweep(200), 320, 240);
  const scene::PinholeCamera& c = sequence.camera;
  EXPORTED(native_doSlam)(false);
  EXPORTED(native_setMarkerTrackerIntrinsic)(c.fx, c.fy, c.cx, c.cy);
  EXPORTED(native_setOdometryIntrinsic)(c.fx, c.fy, c.cx, c.cy, 1);
  EXPORTED(native_initAndResetScanner)(true, folder.c_str());
  for (int round = 0; round < 3; ++round) {
    for (const cv::Mat& frame : sequence.frames) {
      sendFrame(frame);
      if (meshBuildStarted(folder)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <plugin> exit|dlclose frame|mesh <folder>\n", argv[0]);
    return 2;
  }
  const std::string leave = argv[2], state = argv[3];
  plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!plugin) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 3;
  }
  EXPORTED(native_resetNativeWrapper)();
  if (state == "mesh") {
    if (!scanUntilAMeshBuildRuns(argv[4])) {
      std::fprintf(stderr, "no mesh build started\n");
      return 4;
    }
    std::printf("mesh build running\n");
  } else {
    sendFrame(kestor_test::renderSequence(kestor_test::sidewaysSweep(1), 320, 240).frames[0]);
  }
  std::printf("engine running\n");
  std::fflush(stdout);
  if (leave == "exit") std::exit(0);
  if (dlclose(plugin) != 0) {
    std::fprintf(stderr, "dlclose: %s\n", dlerror());
    return 5;
  }
  // Nothing of the library may run any more: a thread of its engine still
  // alive would now execute unmapped code.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("unloaded\n");
  return 0;
}

// Loads the built plug-in the way a host does (dlopen/dlsym) and hands out
// typed function pointers to its exports.
//
// Two builds of the plug-in can be loaded side by side (each keeps its own
// state): the shipped one, and the tests' paced one, whose frames wait until
// the engine's threads have done their work (tests/CMakeLists.txt). Tests of
// real-time behaviour use the shipped plug-in; tests of accuracy and
// behaviour figures hold a PacedPlugin while they run, so that their figures
// are the same on a busy machine as on a quiet one.
#pragma once

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kestor/NativePlugin.h"

namespace kestor_test {

// The pose record of the host contract.
using PoseRecord = std::array<float, kestor::kPoseRecordFloats>;

class PluginLibrary {
 public:
  static PluginLibrary& shipped() {
    static PluginLibrary library(KESTOR_PLUGIN_PATH);
    return library;
  }
#ifdef KESTOR_PACED_PLUGIN_PATH
  static PluginLibrary& paced() {
    static PluginLibrary library(KESTOR_PACED_PLUGIN_PATH);
    return library;
  }
  // The library KESTOR_EXPORT_FN resolves in: the paced one while a
  // PacedPlugin exists, otherwise the shipped one.
  static PluginLibrary& instance() { return pacedInUse() ? paced() : shipped(); }
#else
  // Benchmarks measure the shipped plug-in only.
  static PluginLibrary& instance() { return shipped(); }
#endif
  static std::atomic<bool>& pacedInUse() {
    static std::atomic<bool> inUse{false};
    return inUse;
  }

  template <typename Function>
  Function* get(const char* name) const {
    void* symbol = dlsym(handle_, name);
    if (!symbol) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<Function*>(symbol);
  }

 private:
  explicit PluginLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
  }
  void* handle_;
};

// While it exists, the exports resolve in the paced plug-in. A fixture of
// accuracy tests holds one as a member, so its SetUp, test body and TearDown
// all use the paced plug-in.
class PacedPlugin {
 public:
  // The engine draws its random start depth from rand(), whose state the
  // whole process shares: each paced run starts from the seed a fresh
  // process has, so its figures do not depend on the tests run before it.
  PacedPlugin() {
    std::srand(1);
    PluginLibrary::pacedInUse() = true;
  }
  ~PacedPlugin() { PluginLibrary::pacedInUse() = false; }
  PacedPlugin(const PacedPlugin&) = delete;
  PacedPlugin& operator=(const PacedPlugin&) = delete;
};

}  // namespace kestor_test

// Resolves export `name` with the type of its declaration.
#define KESTOR_EXPORT_FN(name) (kestor_test::PluginLibrary::instance().get<decltype(name)>(#name))

namespace kestor_test {

// Leaves the plug-in as the next test expects to find it: the tracker object
// reset, SLAM switched on again and the plug-in's engine released.
inline void endPluginRun() {
  KESTOR_EXPORT_FN(native_resetNativeWrapper)();
  KESTOR_EXPORT_FN(native_doSlam)(true);
  KESTOR_EXPORT_FN(native_onDestroy)();
}

}  // namespace kestor_test

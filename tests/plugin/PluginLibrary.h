// Loads the built plug-in the way a host does (dlopen/dlsym) and hands out
// typed function pointers to its exports.
#pragma once

#include <dlfcn.h>

#include <array>
#include <stdexcept>
#include <string>

#include "kestor/NativePlugin.h"

namespace kestor_test {

// The pose record of the host contract.
using PoseRecord = std::array<float, kestor::kPoseRecordFloats>;

class PluginLibrary {
 public:
  static PluginLibrary& instance() {
    static PluginLibrary library(KESTOR_PLUGIN_PATH);
    return library;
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

}  // namespace kestor_test

// Resolves export `name` with the type of its declaration.
#define KESTOR_EXPORT_FN(name) (kestor_test::PluginLibrary::instance().get<decltype(name)>(#name))

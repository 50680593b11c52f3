// Bundle files: the Bundler format ("# Bundle file v0.3", references with
// image positions), the Photosynther format (the format of a scene's own
// bundle file; references without positions) and the NVM format, which also
// names each view's image and its radial distortion.
//
// Malformed content throws util::Exception, files that cannot be opened
// util::FileException.
#pragma once

#include <string>
#include <vector>

#include "ivm/bundle.h"

namespace ivm {

// The signature lines of the two bundle formats (compared after trimming).
extern const char* const BUNDLER_SIGNATURE;
extern const char* const PHOTOSYNTHER_SIGNATURE;

enum BundleFormat { BUNDLE_FORMAT_PHOTOSYNTHER = 0, BUNDLE_FORMAT_BUNDLER = 1 };

// The image file of an NVM view (absolute when the file named it relative
// to its own folder) and its radial distortion.
struct NVMCameraInfo {
  std::string filename;
  float radial_distortion = 0.0f;
};

// format 0 Photosynther, 1 Bundler, else util::Exception "Invalid parser format".
Bundle::Ptr load_bundler_ps_intern(const std::string& filename, int format);
Bundle::Ptr load_bundler_bundle(const std::string& filename);
Bundle::Ptr load_photosynther_bundle(const std::string& filename);
Bundle::Ptr load_ivm_bundle(const std::string& filename);

void save_photosynther_bundle(Bundle::ConstPtr bundle, const std::string& filename);
void save_ivm_bundle(Bundle::ConstPtr bundle, const std::string& filename);

Bundle::Ptr load_nvm_bundle(const std::string& filename, std::vector<NVMCameraInfo>* camera_info = nullptr);

}  // namespace ivm

/*
 * Turns a scene descriptor into texture views, with one reader each for a camera-file folder, an
 * NVM file and a scene directory. Each reader appends to the caller's list and gives its views the
 * caller's width and height. Views receive only a camera and an image path: pixels are read here
 * just to remove lens distortion, and the corrected copy is written to /tmp and its path handed
 * on. That copy must therefore stay in place until the view's load_image has read it.
 */
#include "Texturing/src/views/TextureViewGeneration.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "Texturing/src/ProgressCounter.h"
#include "Texturing/src/RunStopped.h"
#include "ivm/bundle_io.h"
#include "ivm/image_io.h"
#include "ivm/image_tools.h"
#include "ivm/scene.h"
#include "kestor/Console.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/tokenizer.h"

namespace tex {
namespace {

// Compares the last four characters in upper case, so the four-letter extensions appear without
// their dot: photo.jpeg yields JPEG, photo.jpg yields .JPG. A name ending in .tif is not accepted.
bool is_image_name(const std::string& name) {
  const std::string ext = util::string::uppercase(util::string::right(name, 4));
  return ext == ".PNG" || ext == ".JPG" || ext == "TIFF" || ext == "JPEG";
}

// A name shorter than the base compares unequal, so no length check is needed.
bool begins_with(const std::string& name, const std::string& base) { return name.compare(0, base.size(), base) == 0; }

// The image of camera file i: forward from i + 1 over entries that begin
// with the base name, then, at the first entry that does not, backward from
// i − 1 until one does not. -1 when none is found.
long find_image(const util::fs::Directory& dir, std::size_t i, const std::string& base) {
  // Relies on the sorted directory, where names with a common beginning stand together. With
  // a.JPG, a.cam, b.JPG and i = 1, entry 2 does not begin with a, so the direction flips and entry
  // 0 is returned. The second miss ends the search.
  long step = 1;
  long j = static_cast<long>(i) + 1;
  for (;;) {
    if (j < 0 || j >= static_cast<long>(dir.size())) return -1;
    const util::fs::File& entry = dir[static_cast<std::size_t>(j)];
    if (begins_with(entry.name, base)) {
      if (!entry.is_dir && is_image_name(entry.name)) return j;
      j += step;
      continue;
    }
    if (step < 0) return -1;
    step = -1;
    j = static_cast<long>(i) - 1;
  }
}

// Reads the camera of a ".cam" file: the first line holds the translation
// and the row-major rotation, the second the focal length (relative to the
// larger image side) and optionally two distortion coefficients, the pixel
// aspect and the principal point.
ivm::CameraInfo read_camera_file(const std::string& cam_file) {
  std::ifstream in(cam_file.c_str(), std::ios::binary);
  if (!in.good()) throw util::FileException(util::fs::basename(cam_file), std::strerror(errno));
  std::string line1, line2;
  std::getline(in, line1);
  std::getline(in, line2);
  util::Tokenizer values, intrinsics;
  values.split(line1);
  intrinsics.split(line2);
  // Three translation values and nine rotation values; concat below takes tokens 0 to 2 and then 3
  // to 11.
  if (values.size() != 12 || intrinsics.empty()) {
    stop_run({"Invalid CAM file: " + util::fs::basename(cam_file)});
  }
  ivm::CameraInfo camera;
  camera.set_translation_from_string(values.concat(0, 3));
  camera.set_rotation_from_string(values.concat(3, 9));
  std::istringstream stream(line2);
  // The array order is the order of the values in the file. Reading stops at the first missing or
  // malformed value and the remaining fields keep their defaults: a line with two numbers sets the
  // focal length and the first distortion coefficient only.
  float* const fields[] = {&camera.focal_length, &camera.distortion[0], &camera.distortion[1],
                           &camera.pixel_aspect, &camera.principal_point[0], &camera.principal_point[1]};
  for (float* field : fields) {
    // Read into a local first, because a failed numeric extraction can store 0 in its target and
    // would wipe out the default.
    float value;
    if (!(stream >> value)) break;
    *field = value;
  }
  return camera;
}

}  // namespace

// Works in two passes: it first pairs camera files with images, so that the progress counter knows
// its total, then reads them. Ids count the pairs from 0 in sorted order; camera files that are
// filtered out or have no image use up no id.
void from_images_and_camera_files(const std::string& path, std::vector<TextureView>* views, int width, int height,
                                  const CameraFileList* camera_files) {
  util::fs::Directory dir(path);
  std::sort(dir.begin(), dir.end());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < dir.size(); ++i) {
    const util::fs::File& entry = dir[i];
    if (entry.is_dir || util::string::uppercase(util::string::right(entry.name, 4)) != ".CAM") continue;
    const std::string base = entry.name.substr(0, entry.name.size() - 4);
    // An empty base would match any name, so a file called just .cam is passed over.
    if (base.empty()) continue;
    // The filter holds bare file names with their extension, matched exactly; null admits every
    // camera file.
    if (camera_files != nullptr &&
        std::find(camera_files->begin(), camera_files->end(), entry.name) == camera_files->end()) {
      continue;
    }
    const long image = find_image(dir, i, base);
    if (image < 0) continue;
    pairs.emplace_back(entry.get_absolute_name(), dir[static_cast<std::size_t>(image)].get_absolute_name());
  }

  ProgressCounter progress("\tLoading", pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    progress.progress();
    const ivm::CameraInfo camera = read_camera_file(pairs[k].first);
    std::string image_file = util::fs::abspath(pairs[k].second);
    // The first coefficient decides whether the image is corrected at all, the second which model
    // is used: two coefficients or one. With a first coefficient of 0 the view points at the
    // original file.
    if (camera.distortion[0] != 0.0f) {
      ivm::Image<unsigned char>::Ptr image = ivm::image::load_file(image_file);
      if (camera.distortion[1] != 0.0f) {
        image = ivm::image::image_undistort_bundler<unsigned char>(image, camera.focal_length, camera.distortion[0],
                                                                   camera.distortion[1]);
      } else {
        image = ivm::image::image_undistort_vsfm<unsigned char>(image, camera.focal_length, camera.distortion[0]);
      }
      image_file = "/tmp/" + util::fs::basename(image_file);
      ivm::image::save_file(image, image_file);
    }
    // The size is not compared with the file here; load_image does that later and refuses a
    // mismatch.
    views->push_back(TextureView(k, camera, image_file, width, height));
    progress.inc();
  }
}

void from_nvm_scene(const std::string& nvm_file, std::vector<TextureView>* views, int width, int height) {
  std::vector<ivm::NVMCameraInfo> nvm_cameras;
  const ivm::Bundle::Ptr bundle = ivm::load_nvm_bundle(nvm_file, &nvm_cameras);
  ivm::Bundle::Cameras& cameras = bundle->get_cameras();
  ProgressCounter progress("\tLoading", cameras.size());
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    progress.progress();
    ivm::CameraInfo& camera = cameras[i];
    // Both lists are indexed together: entry i holds the file name and distortion of camera i.
    const ivm::NVMCameraInfo& info = nvm_cameras[i];
    const ivm::Image<unsigned char>::Ptr image = ivm::image::load_file(info.filename);
    const int max_side = std::max(image->width(), image->height());
    // Converts the focal length from pixels to a fraction of the larger side, for example 2400 /
    // 3000 = 0.8. This must come before the undistortion and the view's constructor, which both
    // take the relative value.
    camera.focal_length = camera.focal_length / static_cast<float>(max_side);
    const ivm::Image<unsigned char>::Ptr undistorted =
        ivm::image::image_undistort_vsfm<unsigned char>(image, camera.focal_length, info.radial_distortion);
    const std::string image_file = "/tmp/" + util::fs::basename(info.filename);
    ivm::image::save_file(undistorted, image_file);
    views->push_back(TextureView(i, camera, image_file, width, height));
    progress.inc();
  }
}

void from_ivm_scene(const std::string& scene_dir, const std::string& image_name, std::vector<TextureView>* views,
                    int width, int height) {
  const ivm::Scene::Ptr scene = ivm::Scene::create(scene_dir);
  const ivm::Scene::ViewList& scene_views = scene->get_views();
  views->reserve(views->size() + scene_views.size());
  ProgressCounter progress("\tLoading", scene_views.size());
  for (const ivm::View::Ptr& view : scene_views) {
    progress.progress();
    // Empty slots and views without the image still advance the counter, so that it reaches its
    // total.
    if (view == nullptr) {
      progress.inc();
      continue;
    }
    const ivm::View::ImageProxy* proxy = view->get_image_proxy(image_name, ivm::IMAGE_TYPE_UINT8);
    if (proxy == nullptr) {
      zarn::printLine("Warning: View ", view->get_name(), " has no byte image ", image_name);
      progress.inc();
      continue;
    }
    if (proxy->channels < 3) {
      stop_run({"Image " + image_name + " of view " + view->get_name() + " is not a color image!"});
    }
    const std::string image_file =
        util::fs::abspath(util::fs::join_path(view->get_directory(), proxy->filename));
    // The id is the scene's own view id rather than the list position, so skipped views leave gaps
    // in the numbering.
    views->push_back(TextureView(static_cast<std::size_t>(view->get_id()), view->get_camera(), image_file, width,
                                 height));
    progress.inc();
  }
}

void generate_texture_views(const std::string& in_scene, std::vector<TextureView>* views, int width, int height,
                            const CameraFileList* camera_files) {
  // An empty descriptor or "/" would list the root folder.
  if (!in_scene.empty() && in_scene != "/") {
    util::Tokenizer tok;
    tok.split(in_scene, '/', true);
    if (tok.size() == 1 && util::fs::file_exists(tok[0].c_str()) &&
        util::string::uppercase(util::string::right(tok[0], 3)) == "NVM") {
      from_nvm_scene(tok[0], views, width, height);
    }
    from_images_and_camera_files(in_scene, views, width, height, camera_files);
    if (tok.size() == 3 && tok[1].empty()) from_ivm_scene(tok[0], tok[2], views, width, height);
  }
  // Tests the whole list, not just what this call added: views already present on entry also
  // prevent the stop.
  if (views->empty()) {
    stop_run({"No proper input scene descriptor given.", "A input descriptor can be:",
              "BUNDLE_FILE - a bundle file (currently onle .nvm files are supported)",
              "SCENE_FOLDER - a folder containing images and .cam files",
              "IVM_SCENE::EMBEDDING - a ivm scene and embedding"});
  }
}

}  // namespace tex

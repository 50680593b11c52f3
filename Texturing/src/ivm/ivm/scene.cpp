/*
 * Loads the views of a scene directory into a list indexed by view ID, and handles the scene's
 * bundle and the saving of changes. Views are read as soon as a path is loaded, while the bundle
 * is read on the first get_bundle call. Dirty state decides what the save calls write, and a
 * changed bundle is kept in memory until it is saved.
 */
#include "ivm/scene.h"

#include <algorithm>
#include <iostream>

#include "ivm/bundle_io.h"
#include "kestor/Console.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/timer.h"

namespace ivm {
namespace {

const char kViewsDir[] = "views/";
const char kBundleFile[] = "synth_0.out";
// IDs beyond this are accepted only when at least every second one is used.
constexpr int kSparseIdLimit = 5000;

}  // namespace

Scene::Ptr Scene::create(const std::string& path) {
  Ptr scene(new Scene());
  scene->load_scene(path);
  return scene;
}

void Scene::load_scene(const std::string& path) {
  if (path.empty()) throw util::Exception("Invalid file name given");
  basedir = path;
  init_views();
}

void Scene::init_views() {
  util::WallTimer timer;
  util::fs::Directory dir(util::fs::join_path(basedir, kViewsDir));
  // Sorting makes the load order repeatable, and with it the choice of which view wins when two
  // share an ID.
  std::sort(dir.begin(), dir.end());
  zarn::printLine("Initializing scene with ", dir.size(), " views...");

  // Views are gathered here first, so a failed load or a rejected ID set throws before the
  // existing list is touched.
  ViewList loaded;
  int max_id = 0;
  for (const util::fs::File& entry : dir) {
    const std::string& name = entry.name;
    // The length test comes first so that size() - 4 cannot wrap around.
    if (name.size() <= 3 || name.compare(name.size() - 4, 4, ".ivm") != 0) continue;
    View::Ptr view = View::create();
    try {
      view->load_view(entry.get_absolute_name());
    } catch (const std::exception& e) {
      throw util::Exception(entry.get_absolute_name() + ": ", e.what());
    }
    loaded.push_back(view);
    max_id = std::max(max_id, view->get_id());
  }
  // The list gets a slot for every ID up to the largest, so a stray huge ID would waste memory.
  // With a maximum of 6000, 2999 views are rejected and 3000 accepted.
  if (max_id > kSparseIdLimit && 2 * static_cast<long long>(loaded.size()) < max_id) {
    throw util::Exception("Spurious view IDs");
  }

  views.clear();
  // A view's index is its ID and gaps stay null: IDs 0, 2 and 5 give six slots with 1, 3 and 4
  // empty. Loops over views must therefore test for null.
  if (!loaded.empty()) views.resize(static_cast<std::size_t>(max_id) + 1);
  for (const View::Ptr& view : loaded) {
    const int id = view->get_id();
    if (id < 0) {
      // A view must have an ID to have a place in the list.
      zarn::printLine("Warning loading IVM file ", view->get_directory());
      zarn::printLine("  View without ID, skipping file.");
      continue;
    }
    // The first view loaded keeps the slot.
    if (views[static_cast<std::size_t>(id)] != nullptr) {
      zarn::printLine("Warning loading IVM file ", view->get_directory());
      zarn::printLine("  View with ID ", id, " already present", ", skipping file.");
      continue;
    }
    views[static_cast<std::size_t>(id)] = view;
  }
  zarn::printLine("Initialized ", loaded.size(), " views (max ID is ", max_id, "), took ", timer.get_elapsed(),
                  "ms.");
}

Bundle::Ptr Scene::get_bundle() {
  if (bundle == nullptr) {
    bundle = load_ivm_bundle(util::fs::join_path(basedir, kBundleFile));
    bundle_dirty = false;
  }
  return bundle;
}

// Nothing is written here; the new bundle reaches the disk with the next save_bundle.
void Scene::set_bundle(Bundle::Ptr new_bundle) {
  bundle = new_bundle;
  bundle_dirty = true;
}

void Scene::save_bundle() {
  if (bundle == nullptr || !bundle_dirty) return;
  save_ivm_bundle(bundle, util::fs::join_path(basedir, kBundleFile));
  // Cleared only after the write, so a save that throws leaves the bundle marked as changed.
  bundle_dirty = false;
}

void Scene::save_views() {
  std::cout << "Saving views to IVM files..." << std::flush;
  for (const View::Ptr& view : views) {
    if (view != nullptr && view->is_dirty()) view->save_view();
  }
  std::cout << " done." << std::endl;
}

void Scene::save_scene() {
  save_bundle();
  save_views();
}

bool Scene::is_dirty() const {
  if (bundle_dirty) return true;
  return std::any_of(views.begin(), views.end(), [](const View::Ptr& v) { return v != nullptr && v->is_dirty(); });
}

void Scene::cache_cleanup() {
  // A use count of 1 means that only the scene holds the bundle. A dirty one must stay, because
  // get_bundle would otherwise reload the old state from disk.
  if (bundle != nullptr && bundle.use_count() == 1 && !bundle_dirty) bundle.reset();
  std::size_t visited = 0, released_views = 0;
  int released = 0;
  for (const View::Ptr& view : views) {
    if (view == nullptr) continue;
    ++visited;
    const int n = view->cache_cleanup();
    if (n > 0) ++released_views;
    released += n;
  }
  zarn::printLine("Cleanup: Released ", released, " embeddings in ", released_views, " of ", visited, " views.");
}

std::uint64_t Scene::get_view_mem_usage() const {
  std::uint64_t bytes = 0;
  for (const View::Ptr& view : views) {
    if (view != nullptr) bytes += view->get_byte_size();
  }
  return bytes;
}

// Reads the member directly, since get_bundle would load the bundle just to measure it.
std::uint64_t Scene::get_bundle_mem_usage() const { return bundle != nullptr ? bundle->get_byte_size() : 0; }

}  // namespace ivm

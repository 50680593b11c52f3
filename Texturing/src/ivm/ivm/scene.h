// A multi-view dataset on disk: a base directory whose "views/" folder holds
// one view directory per view (names ending in ".ivm"), and an optional
// structure-from-motion result in "synth_0.out" (the scene bundle format).
// The views are loaded when the scene is created and kept in a list indexed
// by view ID; the bundle is read on first demand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ivm/bundle.h"
#include "ivm/view.h"

namespace ivm {

class Scene {
 public:
  using Ptr = std::shared_ptr<Scene>;
  using ViewList = std::vector<View::Ptr>;

  // A scene loaded from path; see load_scene.
  static Ptr create(const std::string& path);

  // util::Exception "Invalid file name given" for an empty path. A view
  // that fails to load ends the load with a util::Exception naming its
  // directory; IDs sparse beyond 5000 throw "Spurious view IDs"; a view
  // without an ID (or a negative one) is skipped with a warning.
  void load_scene(const std::string& path);

  const std::string& get_path() const { return basedir; }
  // Element i is the view with ID i, or null.
  ViewList& get_views() { return views; }
  const ViewList& get_views() const { return views; }
  View::Ptr get_view_by_id(std::size_t id) const { return id < views.size() ? views[id] : nullptr; }

  Bundle::Ptr get_bundle();
  // Hands the scene a changed bundle, written by the next save.
  void set_bundle(Bundle::Ptr bundle);

  void save_bundle();
  void save_views();
  void save_scene();
  bool is_dirty() const;
  void cache_cleanup();

  std::uint64_t get_view_mem_usage() const;
  std::uint64_t get_bundle_mem_usage() const;
  std::uint64_t get_total_mem_usage() const { return get_view_mem_usage() + get_bundle_mem_usage(); }

 private:
  Scene() = default;
  void init_views();

  std::string basedir;
  ViewList views;
  Bundle::Ptr bundle;
  bool bundle_dirty = false;
};

}  // namespace ivm

// One camera view of a multi-view dataset, kept on disk as a directory: a
// meta-data file "meta.ini" (the camera and free key/value pairs, keys of
// the form "section.name"), named images (".png", ".jpg", ".jpeg", ".ivmi")
// and named byte blobs (".blob"). Images and blobs are proxies that read
// their size on demand and their data only when asked; changes collect in
// memory until a save, which writes through temporary files and deletes the
// files of removed items.
//
// Errors are exceptions: util::FileException for files, util::Exception for
// malformed content, std::runtime_error for use of an uninitialised view or
// inconsistent proxies, std::invalid_argument for bad arguments.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ivm/camera.h"
#include "ivm/image.h"

namespace ivm {

class View {
 public:
  using Ptr = std::shared_ptr<View>;
  using ConstPtr = std::shared_ptr<const View>;
  using ByteImage = Image<unsigned char>;

  struct MetaData {
    CameraInfo camera;
    std::map<std::string, std::string> data;
    bool is_dirty = false;
  };

  struct ImageProxy {
    bool is_dirty = false;
    std::string name;
    // Relative to the view directory; absolute for a referenced outside
    // file; empty for an image held only in memory.
    std::string filename;
    bool is_initialized = false;
    int width = 0;
    int height = 0;
    int channels = 0;
    ImageType type = IMAGE_TYPE_UNKNOWN;
    ImageBase::Ptr image;
  };

  struct BlobProxy {
    bool is_dirty = false;
    std::string name;
    std::string filename;
    bool is_initialized = false;
    std::uint64_t size = 0;
    ByteImage::Ptr blob;  // one row, one channel of size bytes
  };

  static Ptr create() { return Ptr(new View()); }

  // Loads the view directory at path (made absolute). A regular file there
  // (the old single-file format) prints a notice and throws
  // std::invalid_argument. A failed load leaves the view cleared.
  void load_view(const std::string& path);
  void reload_view();
  // Writes what changed and deletes removed files; returns the number of
  // items written.
  int save_view();
  // Writes the whole view into the directory dir (created when missing).
  void save_view_as(const std::string& dir);
  void clear();
  bool is_dirty() const;
  std::uint64_t get_byte_size() const;
  // Drops the data of clean proxies that nobody else holds; returns how many.
  int cache_cleanup();
  void debug_print();

  const std::string& get_directory() const { return path; }

  // Keys need a section ("section.name"): std::invalid_argument "Empty key"
  // or "Missing section identifier" otherwise.
  std::string get_value(const std::string& key) const;
  void set_value(const std::string& key, const std::string& value);
  void delete_value(const std::string& key);
  const CameraInfo& get_camera() const { return meta_data.camera; }
  void set_camera(const CameraInfo& camera);
  // "view.id" as an integer, −1 when missing or empty.
  int get_id() const;
  std::string get_name() const;

  // Type IMAGE_TYPE_UNKNOWN (0) accepts any element type.
  bool has_image(const std::string& name, ImageType type = IMAGE_TYPE_UNKNOWN);
  const ImageProxy* get_image_proxy(const std::string& name, ImageType type = IMAGE_TYPE_UNKNOWN);
  ImageBase::Ptr get_image(const std::string& name, ImageType type = IMAGE_TYPE_UNKNOWN);
  ByteImage::Ptr get_byte_image(const std::string& name);
  void set_image(ImageBase::Ptr image, const std::string& name);
  void set_image_ref(const std::string& filename, const std::string& name);
  bool remove_image(const std::string& name);
  const std::vector<ImageProxy>& get_images() const { return images; }

  bool has_blob(const std::string& name);
  const BlobProxy* get_blob_proxy(const std::string& name);
  ByteImage::Ptr get_blob(const std::string& name);
  void set_blob(ByteImage::Ptr blob, const std::string& name);
  bool remove_blob(const std::string& name);
  const std::vector<BlobProxy>& get_blobs() const { return blobs; }

  // Reads a view of the old single-file format (all images and blobs
  // embedded, everything dirty); the view's directory stays empty.
  void load_view_from_ivm_file(const std::string& filename);

 private:
  View() = default;

  ImageProxy* find_image_intern(const std::string& name);
  BlobProxy* find_blob_intern(const std::string& name);
  void initialize_image(ImageProxy* proxy, bool update);
  void initialize_blob(BlobProxy* proxy, bool update);
  ImageBase::Ptr load_image(ImageProxy* proxy, bool update);
  ByteImage::Ptr load_blob(BlobProxy* proxy, bool update);
  void load_image_intern(ImageProxy* proxy, bool headers_only);
  void load_blob_intern(BlobProxy* proxy, bool headers_only);
  void save_image_intern(ImageProxy* proxy);
  void save_blob_intern(BlobProxy* proxy);
  void load_meta_data(const std::string& dir);
  void camera_from_meta_data();
  void save_meta_data(const std::string& dir);
  void populate_images_and_blobs(const std::string& dir);
  static void replace_file(const std::string& target, const std::string& temporary);
  static void deprecated_format_check(const std::string& path);

  std::string path;
  MetaData meta_data;
  std::vector<ImageProxy> images;
  std::vector<BlobProxy> blobs;
  std::vector<std::string> to_delete;
};

}  // namespace ivm

/*
 * Loads, edits and saves a view directory through two lists of proxies, for images and blobs, and
 * a sorted map of key/value strings. Loading parses the meta data but only lists the other files;
 * headers and data are read later, when a getter asks for them. Setters replace proxies or map
 * entries in memory and mark them dirty; save_view writes the dirty ones and then works off
 * to_delete. Lazy reads and saves resolve relative file names against path, which load_view and
 * save_view_as set. A view read from the single-file format sits wholly in memory without a path,
 * so save_view_as is its way to disk.
 */
#include "ivm/view.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "ivm/image_io.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/strings.h"
#include "util/tokenizer.h"

namespace ivm {
namespace {

// Ten single characters without a terminating zero, so sizeof gives exactly the number of bytes
// written and compared at the head of a blob file.
const char kBlobSignature[10] = {'\x89', 'I', 'V', 'M', '_', 'B', 'L', 'O', 'B', '\x0a'};
const char kMetaFile[] = "meta.ini";

// Only the presence of a dot is tested: "view.id" passes, "id" throws. save_meta_data needs that
// dot to split a key into section and name.
void check_key(const std::string& key) {
  if (key.empty()) throw std::invalid_argument("Empty key");
  if (key.find('.') == std::string::npos) throw std::invalid_argument("Missing section identifier");
}

// Blanks and tabs go at both ends, line-end characters only at the back, so files with CRLF
// endings parse like those with LF. A string of nothing but blanks gives an empty one.
std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

std::string canonical(const std::string& path) { return util::fs::abspath(util::fs::sanitize_path(path)); }

}  // namespace

// Whatever is not a regular file passes, including a path that does not exist; that case fails
// later, when load_meta_data cannot open its file.
void View::deprecated_format_check(const std::string& path) {
  if (!util::fs::file_exists(path.c_str())) return;
  const std::string notice =
      "The dataset contains views in a deprecated file format.\n"
      "Please upgrade your datasets with the scene upgrade tool.\n"
      "The documentation of the view format describes the change.";
  std::cerr << "\nNOTE: " << notice << "\n\n" << std::endl;
  throw std::invalid_argument(notice);
}

void View::load_view(const std::string& user_path) {
  const std::string safe_path = canonical(user_path);
  // Runs before clear and outside the try block, so a refusal here leaves the present content of
  // the view untouched.
  deprecated_format_check(safe_path);
  clear();
  try {
    load_meta_data(safe_path);
    populate_images_and_blobs(safe_path);
    // Set last, once both steps have succeeded; until then the helpers get the directory as an
    // argument.
    path = safe_path;
  } catch (...) {
    clear();
    throw;
  }
}

// Unsaved changes are lost, because load_view clears the view before it reads the directory again.
void View::reload_view() {
  if (path.empty()) throw std::runtime_error("View not initialized");
  const std::string dir = path;
  load_view(dir);
}

// Pointers handed out by get_image_proxy and get_blob_proxy dangle after this. Pixel and blob data
// that callers hold through shared pointers lives on.
void View::clear() {
  path.clear();
  meta_data = MetaData();
  images.clear();
  blobs.clear();
  to_delete.clear();
}

// Pending deletions count as a change too, since the files of removed items stay on disk until
// save_view runs.
bool View::is_dirty() const {
  if (meta_data.is_dirty || !to_delete.empty()) return true;
  for (const ImageProxy& p : images) {
    if (p.is_dirty) return true;
  }
  for (const BlobProxy& p : blobs) {
    if (p.is_dirty) return true;
  }
  return false;
}

// Counts only data now in memory; a proxy whose headers alone were read adds nothing.
std::uint64_t View::get_byte_size() const {
  std::uint64_t bytes = 0;
  for (const ImageProxy& p : images) {
    if (p.image != nullptr) bytes += p.image->get_byte_size();
  }
  for (const BlobProxy& p : blobs) {
    if (p.blob != nullptr) bytes += p.blob->get_byte_size();
  }
  return bytes;
}

int View::cache_cleanup() {
  int released = 0;
  for (ImageProxy& p : images) {
    // A use count of 1 means that only the proxy holds the data. Dirty data must stay, as it is
    // not on disk yet. The size fields survive the release, and load_image reads the file again
    // because it tests the pointer.
    if (!p.is_dirty && p.image != nullptr && p.image.use_count() == 1) {
      p.image.reset();
      ++released;
    }
  }
  for (BlobProxy& p : blobs) {
    if (!p.is_dirty && p.blob != nullptr && p.blob.use_count() == 1) {
      p.blob.reset();
      ++released;
    }
  }
  return released;
}

// Reads the headers of proxies not yet initialized, so it touches the disk and can throw; pixels
// and blob contents are not loaded for it.
void View::debug_print() {
  for (ImageProxy& p : images) initialize_image(&p, false);
  for (BlobProxy& p : blobs) initialize_blob(&p, false);
  std::cout << "\n";
  std::cout << "Path: " << path << "\n";
  std::cout << "View Name: " << get_value("view.name") << "\n";
  std::cout << "View key/value pairs:\n";
  for (const auto& kv : meta_data.data) std::cout << "  " << kv.first << " = " << kv.second << "\n";
  std::cout << "View images:\n";
  for (const ImageProxy& p : images) {
    std::cout << "  " << p.name << " (" << p.filename << ")"
              << ", size " << p.width << "x" << p.height << "x" << p.channels << ", type " << p.type
              << (p.image != nullptr ? " (in memory)" : "") << "\n";
  }
  std::cout << "View BLOBs:\n";
  for (const BlobProxy& p : blobs) std::cout << "  " << p.name << " (" << p.filename << ")" << ", size " << p.size << "\n";
  std::cout << std::flush;
}

// Meta data: "[section]" lines and "name = value" lines below them.
void View::load_meta_data(const std::string& dir) {
  // Entries are added to whatever the map holds, so load_view empties it beforehand.
  const std::string file = util::fs::join_path(dir, kMetaFile);
  std::ifstream in(file.c_str());
  if (!in.good()) throw util::FileException(file, "Error opening");
  std::string line, section;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) {
      throw util::Exception("Invalid meta data line: ", line);
    }
    // The line is split at its first equals sign, so a value may contain more of them: "name =
    // a=b" under "[view]" stores "a=b" as "view.name". When a key occurs twice, the later line
    // wins.
    meta_data.data[section + "." + trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  meta_data.is_dirty = false;
  in.close();
  camera_from_meta_data();
}

// Rebuilds the parsed camera from the strings in the map. It starts from a default CameraInfo, so
// a missing key yields the default and not the value of the previous camera.
void View::camera_from_meta_data() {
  CameraInfo camera;
  const auto value = [this](const char* key, std::string* out) {
    const auto it = meta_data.data.find(key);
    if (it == meta_data.data.end()) return false;
    *out = it->second;
    return true;
  };
  std::string v;
  if (value("camera.focal_length", &v)) camera.focal_length = util::string::convert<float>(v);
  if (value("camera.pixel_aspect", &v)) camera.pixel_aspect = util::string::convert<float>(v);
  if (value("camera.principal_point", &v)) {
    // Two numbers parted by a blank, the form in which set_camera stores them.
    std::istringstream pp(v);
    pp >> camera.principal_point[0] >> camera.principal_point[1];
  }
  if (value("camera.rotation", &v)) camera.set_rotation_from_string(v);
  if (value("camera.translation", &v)) camera.set_translation_from_string(v);
  meta_data.camera = camera;
}

// Writes to a side file first and replaces the real one only after the stream has closed without
// error, so a failed write leaves the old meta data in place.
void View::save_meta_data(const std::string& dir) {
  const std::string file = util::fs::join_path(dir, kMetaFile);
  const std::string temporary = file + ".new";
  std::ofstream out(temporary.c_str(), std::ios::binary);
  if (!out.good()) throw util::FileException(temporary, std::strerror(errno));
  out << "# IVM view meta data is stored in INI-file syntax.\n";
  out << "# This file is generated, formatting will get lost.\n";
  std::string section;
  // The map is sorted, so keys with the same section are neighbours and each section header is
  // written once: "camera.rotation", "view.id" and "view.name" give "[camera]" and then one
  // "[view]". The split is at the first dot; "a.b.c" becomes "b.c" under "[a]" and reads back as
  // the same key.
  for (const auto& kv : meta_data.data) {
    const std::size_t dot = kv.first.find('.');
    const std::string key_section = kv.first.substr(0, dot);
    if (key_section != section) {
      section = key_section;
      out << "\n[" << section << "]\n";
    }
    out << kv.first.substr(dot + 1) << " = " << kv.second << "\n";
  }
  // Closing flushes the buffer, so a full disk may show only here; the stream is therefore tested
  // after the close.
  out.close();
  if (!out) {
    util::fs::unlink(temporary.c_str());
    throw util::FileException(temporary, std::strerror(errno));
  }
  replace_file(file, temporary);
  meta_data.is_dirty = false;
}

void View::populate_images_and_blobs(const std::string& dir) {
  const util::fs::Directory listing(dir);
  for (const util::fs::File& entry : listing) {
    if (entry.is_dir || entry.name == kMetaFile) continue;
    const std::string ext4 = util::string::lowercase(util::string::right(entry.name, 4));
    const std::string ext5 = util::string::lowercase(util::string::right(entry.name, 5));
    const std::size_t dot = entry.name.find_last_of('.');
    // Only the last extension is cut: "depth.L1.ivmi" is named "depth.L1". Files that differ only
    // in extension give two proxies of one name, and lookups return the one listed first.
    const std::string name = dot == std::string::npos ? entry.name : entry.name.substr(0, dot);
    // Happens for names such as ".png", where the only dot is the first character.
    if (name.empty()) {
      std::cerr << "View: Invalid file name " << entry.name << ", skipping." << std::endl;
      continue;
    }
    if (ext4 == ".png" || ext4 == ".jpg" || ext5 == ".jpeg" || ext5 == ".ivmi") {
      // The size and type fields keep their defaults until initialize_image or load_image fills
      // them, which keeps loading a view cheap.
      ImageProxy proxy;
      proxy.name = name;
      proxy.filename = entry.name;
      images.push_back(proxy);
    } else if (ext5 == ".blob") {
      BlobProxy proxy;
      proxy.name = name;
      proxy.filename = entry.name;
      blobs.push_back(proxy);
    } else {
      // Temporary ".new" files left by an interrupted save also end here and are not taken for
      // items.
      std::cerr << "View: Unrecognized extension " << entry.name << ", skipping." << std::endl;
    }
  }
}

// A missing key and an empty value look the same to the caller: both give an empty string.
std::string View::get_value(const std::string& key) const {
  check_key(key);
  const auto it = meta_data.data.find(key);
  return it == meta_data.data.end() ? std::string() : it->second;
}

// Changes the map but not the parsed camera. Code that writes camera keys this way must run
// camera_from_meta_data afterwards, as load_view_from_ivm_file does, or use set_camera.
void View::set_value(const std::string& key, const std::string& value) {
  check_key(key);
  meta_data.data[key] = value;
  meta_data.is_dirty = true;
}

void View::delete_value(const std::string& key) { meta_data.data.erase(key); }

// Keeps both forms of the camera in step: the struct that get_camera returns and the strings that
// save_meta_data writes.
void View::set_camera(const CameraInfo& camera) {
  meta_data.camera = camera;
  meta_data.is_dirty = true;
  set_value("camera.focal_length", util::string::get_digits(camera.focal_length, 10));
  set_value("camera.pixel_aspect", util::string::get_digits(camera.pixel_aspect, 10));
  set_value("camera.principal_point", util::string::get_digits(camera.principal_point[0], 10) + " " +
                                          util::string::get_digits(camera.principal_point[1], 10));
  set_value("camera.rotation", camera.get_rotation_string());
  set_value("camera.translation", camera.get_translation_string());
}

int View::get_id() const {
  const auto it = meta_data.data.find("view.id");
  if (it == meta_data.data.end() || it->second.empty()) return -1;
  return util::string::convert<int>(it->second);
}

std::string View::get_name() const { return get_value("view.name"); }

// Linear search; the first match wins. The pointer goes into the vector, so adding or erasing an
// image can invalidate it.
View::ImageProxy* View::find_image_intern(const std::string& name) {
  for (ImageProxy& p : images) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

View::BlobProxy* View::find_blob_intern(const std::string& name) {
  for (BlobProxy& p : blobs) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Fetches size and type without the pixels. With update false, an initialized proxy costs no file
// access.
void View::initialize_image(ImageProxy* proxy, bool update) {
  if (proxy->is_initialized && !update) return;
  load_image_intern(proxy, true);
}

void View::initialize_blob(BlobProxy* proxy, bool update) {
  if (proxy->is_initialized && !update) return;
  load_blob_intern(proxy, true);
}

// Tests the data pointer and not is_initialized, because a proxy can be initialized from its
// headers alone or have had its data released by cache_cleanup.
ImageBase::Ptr View::load_image(ImageProxy* proxy, bool update) {
  if (proxy->image == nullptr || update) load_image_intern(proxy, false);
  return proxy->image;
}

View::ByteImage::Ptr View::load_blob(BlobProxy* proxy, bool update) {
  if (proxy->blob == nullptr || update) load_blob_intern(proxy, false);
  return proxy->blob;
}

void View::load_image_intern(ImageProxy* proxy, bool headers_only) {
  // An absolute name, as stored by set_image_ref, is accepted without a view directory, so a
  // reference can be read before the view has one.
  if (path.empty() && !util::fs::is_absolute(proxy->filename)) throw std::runtime_error("View not initialized");
  if (proxy->filename.empty()) throw std::runtime_error("Empty proxy filename");
  if (proxy->name.empty()) throw std::runtime_error("Empty proxy name");
  const std::string file = util::fs::join_path(path, proxy->filename);
  if (headers_only) {
    const image::ImageHeaders headers = image::load_file_headers(file);
    proxy->width = headers.width;
    proxy->height = headers.height;
    proxy->channels = headers.channels;
    proxy->type = headers.type;
    proxy->is_initialized = true;
    proxy->is_dirty = false;
    return;
  }
  const std::string ext4 = util::string::lowercase(util::string::right(file, 4));
  const std::string ext5 = util::string::lowercase(util::string::right(file, 5));
  ImageBase::Ptr image;
  if (ext4 == ".png" || ext4 == ".jpg" || ext5 == ".jpeg") {
    image = image::load_file(file);
  } else if (ext5 == ".ivmi") {
    image = image::load_ivmi_file(file);
  } else {
    throw std::runtime_error("Unexpected image type");
  }
  // The proxy is changed only once the file has loaded, so an exception above leaves it as it was.
  // save_image_intern later compares these fields with the image.
  proxy->image = image;
  proxy->width = image->width();
  proxy->height = image->height();
  proxy->channels = image->channels();
  proxy->type = image->get_type();
  proxy->is_initialized = true;
  proxy->is_dirty = false;
}

// A blob file is the 10-byte signature, an 8-byte size and then the payload, so 5 bytes of data
// make a file of 23 bytes.
void View::load_blob_intern(BlobProxy* proxy, bool headers_only) {
  if (path.empty()) throw std::runtime_error("View not initialized");
  if (proxy->name.empty()) return;
  const std::string file = util::fs::join_path(path, proxy->filename);
  std::ifstream in(file.c_str(), std::ios::binary);
  if (!in.good()) throw util::FileException(file, std::strerror(errno));
  char signature[sizeof(kBlobSignature)];
  in.read(signature, sizeof(signature));
  if (!in || std::memcmp(signature, kBlobSignature, sizeof(signature)) != 0) {
    throw util::Exception("Invalid BLOB file signature");
  }
  unsigned char size_bytes[8];
  in.read(reinterpret_cast<char*>(size_bytes), 8);
  if (!in) throw util::FileException(file, "EOF while reading BLOB headers");
  std::uint64_t size = 0;
  // The size is stored with its lowest byte first, so the loop starts at the highest. Bytes 44, 1
  // and six zeros give 1 and then 1 * 256 + 44 = 300.
  for (int i = 7; i >= 0; --i) size = (size << 8) | size_bytes[i];
  if (headers_only) {
    proxy->size = size;
    proxy->is_initialized = true;
    return;
  }
  // The payload must be in the file before its buffer is made.
  const std::streampos start = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff available = in.tellg() - start;
  in.seekg(start);
  // In a file of 23 bytes start is 18 and available is 5, so a stated size of 6 throws. Extra
  // bytes behind the payload are tolerated.
  if (available < 0 || size > static_cast<std::uint64_t>(available)) {
    throw util::FileException(file, "EOF while reading BLOB payload");
  }
  ByteImage::Ptr blob = ByteImage::create(static_cast<int>(size), 1, 1);
  in.read(reinterpret_cast<char*>(blob->get_data_pointer()), static_cast<std::streamsize>(size));
  if (!in) throw util::FileException(file, "EOF while reading BLOB payload");
  proxy->blob = blob;
  proxy->size = size;
  proxy->is_initialized = true;
}

// Without a type this is a pure name lookup. With one it may have to read the file headers, and so
// can throw for an unreadable file.
bool View::has_image(const std::string& name, ImageType type) {
  ImageProxy* proxy = find_image_intern(name);
  if (proxy == nullptr) return false;
  if (type == IMAGE_TYPE_UNKNOWN) return true;
  initialize_image(proxy, false);
  return proxy->type == type;
}

// Reads the headers even when no type is asked for, so the returned proxy has its size filled in.
// The pointer holds only until the image list changes.
const View::ImageProxy* View::get_image_proxy(const std::string& name, ImageType type) {
  ImageProxy* proxy = find_image_intern(name);
  if (proxy == nullptr) return nullptr;
  initialize_image(proxy, false);
  if (type != IMAGE_TYPE_UNKNOWN && proxy->type != type) return nullptr;
  return proxy;
}

ImageBase::Ptr View::get_image(const std::string& name, ImageType type) {
  ImageProxy* proxy = find_image_intern(name);
  if (proxy == nullptr) return nullptr;
  if (type != IMAGE_TYPE_UNKNOWN) {
    // The type is checked from the headers first, so a mismatch does not cost a full load.
    initialize_image(proxy, false);
    if (proxy->type != type) return nullptr;
  }
  return load_image(proxy, false);
}

// Null when the image is missing or has another element type.
View::ByteImage::Ptr View::get_byte_image(const std::string& name) {
  return std::dynamic_pointer_cast<ByteImage>(get_image(name, IMAGE_TYPE_UINT8));
}

// The proxy shares the image with the caller and makes no copy: pixels changed later reach the
// next save, while a changed size or type makes that save throw.
void View::set_image(ImageBase::Ptr image, const std::string& name) {
  if (image == nullptr) throw std::invalid_argument("Null image");
  ImageProxy proxy;
  proxy.is_dirty = true;
  proxy.name = name;
  proxy.is_initialized = true;
  proxy.width = image->width();
  proxy.height = image->height();
  proxy.channels = image->channels();
  proxy.type = image->get_type();
  proxy.image = image;
  ImageProxy* existing = find_image_intern(name);
  if (existing != nullptr) {
    // The old file stays named, so the save removes it once the new one is written.
    if (!util::fs::is_absolute(existing->filename)) proxy.filename = existing->filename;
    *existing = proxy;
  } else {
    // A new image has no file name yet; save_image_intern gives it one.
    images.push_back(proxy);
  }
}

// No file is opened here, so a bad path shows only on first use. The absolute file name is what
// marks the proxy as a reference for the loading and saving code.
void View::set_image_ref(const std::string& filename, const std::string& name) {
  if (filename.empty() || name.empty()) throw std::invalid_argument("Empty argument");
  ImageProxy proxy;
  proxy.is_dirty = true;
  proxy.name = name;
  proxy.filename = util::fs::abspath(filename);
  ImageProxy* existing = find_image_intern(name);
  if (existing != nullptr) {
    *existing = proxy;
  } else {
    images.push_back(proxy);
  }
}

// The file stays on disk until save_view works off to_delete. An image that was never written has
// no file name and leaves nothing to delete.
bool View::remove_image(const std::string& name) {
  for (auto it = images.begin(); it != images.end(); ++it) {
    if (it->name != name) continue;
    if (!it->filename.empty()) to_delete.push_back(it->filename);
    images.erase(it);
    return true;
  }
  return false;
}

bool View::has_blob(const std::string& name) { return find_blob_intern(name) != nullptr; }

const View::BlobProxy* View::get_blob_proxy(const std::string& name) {
  BlobProxy* proxy = find_blob_intern(name);
  if (proxy == nullptr) return nullptr;
  initialize_blob(proxy, false);
  return proxy;
}

View::ByteImage::Ptr View::get_blob(const std::string& name) {
  BlobProxy* proxy = find_blob_intern(name);
  if (proxy == nullptr) return nullptr;
  return load_blob(proxy, false);
}

void View::set_blob(ByteImage::Ptr blob, const std::string& name) {
  if (blob == nullptr) throw std::invalid_argument("Null blob");
  BlobProxy proxy;
  proxy.is_dirty = true;
  proxy.name = name;
  proxy.is_initialized = true;
  proxy.size = blob->get_byte_size();
  proxy.blob = blob;
  BlobProxy* existing = find_blob_intern(name);
  if (existing != nullptr) {
    // Keeps the old file name so that the save overwrites that file and does not leave a second
    // one beside it.
    proxy.filename = existing->filename;
    *existing = proxy;
  } else {
    blobs.push_back(proxy);
  }
}

bool View::remove_blob(const std::string& name) {
  for (auto it = blobs.begin(); it != blobs.end(); ++it) {
    if (it->name != name) continue;
    if (!it->filename.empty()) to_delete.push_back(it->filename);
    blobs.erase(it);
    return true;
  }
  return false;
}

// The target is unlinked first because a rename onto an existing file fails on some platforms.
// Callers finish the temporary before the call; if the rename fails, the data is still under the
// temporary name.
void View::replace_file(const std::string& target, const std::string& temporary) {
  if (util::fs::exists(target.c_str()) && !util::fs::unlink(target.c_str())) {
    throw util::FileException(target, std::strerror(errno));
  }
  if (!util::fs::rename(temporary.c_str(), target.c_str())) {
    throw util::FileException(temporary, std::strerror(errno));
  }
}

void View::save_image_intern(ImageProxy* proxy) {
  if (path.empty()) throw std::runtime_error("View not initialized");
  if (proxy == nullptr) throw std::runtime_error("Null proxy");
  if (util::fs::is_absolute(proxy->filename)) {
    // A referenced outside file is copied into the view.
    const std::string base = util::fs::basename(proxy->filename);
    // The item name takes the place of the outside file's own: "/data/IMG_7.JPG" referenced as
    // "photo" is stored as "photo.jpg".
    const std::size_t dot = base.find_last_of('.');
    const std::string ext = dot == std::string::npos ? std::string() : util::string::lowercase(base.substr(dot));
    const std::string name = proxy->name + ext;
    util::fs::copy_file(proxy->filename.c_str(), util::fs::join_path(path, name).c_str());
    // The relative name turns the reference into an ordinary image of this view.
    proxy->filename = name;
    proxy->is_dirty = false;
    return;
  }
  const ImageBase::Ptr image = proxy->image;
  // A dirty image needs its pixels in memory, and they must still match the fields recorded when
  // it was set or loaded.
  if (image == nullptr || image->width() != proxy->width || image->height() != proxy->height ||
      image->channels() != proxy->channels || image->get_type() != proxy->type) {
    throw std::runtime_error("Image specification mismatch");
  }
  // Images in memory are written as IVMI data under an ".ivmi" name, so the
  // view loads them back whatever their element type.
  const std::string name = proxy->name + ".ivmi";
  const std::string file = util::fs::join_path(path, name);
  image::save_ivmi_file(image, file + ".new");
  replace_file(file, file + ".new");
  // An image read from "photo.png" and then replaced is now in "photo.ivmi". The old file goes
  // only after the new one is in place; if it stayed, the next load would list two images named
  // "photo".
  if (!proxy->filename.empty() && proxy->filename != name) {
    const std::string old = util::fs::join_path(path, proxy->filename);
    if (util::fs::exists(old.c_str()) && !util::fs::unlink(old.c_str())) {
      throw util::FileException(old, std::strerror(errno));
    }
  }
  proxy->filename = name;
  proxy->is_dirty = false;
  proxy->is_initialized = true;
}

void View::save_blob_intern(BlobProxy* proxy) {
  if (path.empty()) throw std::runtime_error("View not initialized");
  if (proxy == nullptr || proxy->blob == nullptr) throw std::runtime_error("Null proxy or data");
  // Catches a buffer resized since set_blob or the load, which would make the size header disagree
  // with the payload.
  if (proxy->blob->get_byte_size() != proxy->size) throw std::runtime_error("BLOB size mismatch");
  if (proxy->filename.empty()) proxy->filename = proxy->name + ".blob";
  const std::string file = util::fs::join_path(path, proxy->filename);
  const std::string temporary = file + ".new";
  std::ofstream out(temporary.c_str(), std::ios::binary);
  if (!out.good()) throw util::FileException(temporary, std::strerror(errno));
  out.write(kBlobSignature, sizeof(kBlobSignature));
  unsigned char size_bytes[8];
  // Lowest byte first, whatever the byte order of the machine, to match load_blob_intern: 300 is
  // written as 44, 1 and six zeros.
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<unsigned char>(proxy->size >> (8 * i));
  out.write(reinterpret_cast<const char*>(size_bytes), 8);
  out.write(reinterpret_cast<const char*>(proxy->blob->get_data_pointer()), static_cast<std::streamsize>(proxy->size));
  out.close();
  if (!out) throw util::FileException(temporary, std::strerror(errno));
  replace_file(file, temporary);
  proxy->is_dirty = false;
  proxy->is_initialized = true;
  proxy->size = proxy->blob->get_byte_size();
}

// Each helper clears the dirty flag of its item once written, so after an exception the next call
// goes on with what is left. The result counts the meta data as one item and leaves deletions out.
int View::save_view() {
  if (path.empty()) throw std::runtime_error("View not initialized");
  int saved = 0;
  if (meta_data.is_dirty) {
    save_meta_data(path);
    ++saved;
  }
  for (ImageProxy& p : images) {
    if (!p.is_dirty) continue;
    save_image_intern(&p);
    ++saved;
  }
  for (BlobProxy& p : blobs) {
    if (!p.is_dirty) continue;
    save_blob_intern(&p);
    ++saved;
  }
  for (const std::string& name : to_delete) {
    const std::string file = util::fs::join_path(path, name);
    // A file that cannot be deleted is reported but does not fail the save, since the changed
    // items are already written.
    if (util::fs::exists(file.c_str()) && !util::fs::unlink(file.c_str())) {
      std::cerr << "View: Error deleting " << file << ": " << std::strerror(errno) << std::endl;
    }
  }
  to_delete.clear();
  return saved;
}

void View::save_view_as(const std::string& user_path) {
  const std::string dir = canonical(user_path);
  if (util::fs::file_exists(dir.c_str())) throw util::FileException(dir, "Is not a directory");
  if (!util::fs::dir_exists(dir.c_str()) && !util::fs::mkdir(dir.c_str())) {
    throw util::FileException(dir, std::strerror(errno));
  }
  // All data must be in memory while path still names the old directory, because the names are
  // cleared and path is switched further down. References need no load, as their files are copied
  // from an absolute path.
  for (ImageProxy& p : images) {
    if (!util::fs::is_absolute(p.filename)) load_image(&p, false);
    // Set after the load, because loading an image resets the flag.
    p.is_dirty = true;
  }
  for (BlobProxy& p : blobs) {
    load_blob(&p, false);
    p.is_dirty = true;
  }
  // The items are written afresh; files of the old directory are not deleted.
  for (ImageProxy& p : images) {
    if (!util::fs::is_absolute(p.filename)) p.filename.clear();
  }
  for (BlobProxy& p : blobs) p.filename.clear();
  // These names belong to the old directory and must not be applied to the new one.
  to_delete.clear();
  // Called directly because save_view would skip meta data that is not dirty, and the new
  // directory needs the file in any case.
  save_meta_data(dir);
  path = dir;
  save_view();
  // Releases what was loaded just for the copy; everything is clean by now, so only data in use
  // elsewhere stays.
  cache_cleanup();
}

void View::load_view_from_ivm_file(const std::string& filename) {
  std::ifstream in(filename.c_str(), std::ios::binary);
  if (!in.good()) throw util::FileException(filename, std::strerror(errno));
  char signature[5];
  in.read(signature, 5);
  if (!in || std::memcmp(signature, "\x89IVM\x0a", 5) != 0) throw util::Exception("Invalid file signature");
  // Comes after the signature test, so a file of another kind leaves the view as it was.
  clear();
  // No item may announce more bytes than the whole file holds.
  in.seekg(0, std::ios::end);
  const std::uint64_t file_size = static_cast<std::uint64_t>(in.tellg());
  // Back to the first byte behind the signature, where the header lines begin.
  in.seekg(5);

  // The embedded items in header order: images by index, blobs by index.
  std::vector<std::pair<bool, std::size_t>> payloads;
  for (;;) {
    std::string line;
    if (!std::getline(in, line)) throw util::Exception("Premature EOF while reading headers");
    line = trim(line);
    util::Tokenizer tok;
    tok.split(line);
    if (tok.empty()) throw util::Exception("Invalid header line: ", line);
    if (tok[0] == "end_headers") break;
    if (tok[0] == "image" && tok.size() == 6) {
      const int width = util::string::convert<int>(tok[2]), height = util::string::convert<int>(tok[3]),
                channels = util::string::convert<int>(tok[4]);
      const ImageType type = ImageBase::get_type_for_string(tok[5]);
      // The size of one element is taken from a 1x1x1 image of the type. With 4-byte elements,
      // 640x480 with one channel needs 1228800 bytes, and a smaller file is refused before the
      // buffer is allocated.
      if (width <= 0 || height <= 0 || channels <= 0 || type == IMAGE_TYPE_UNKNOWN ||
          static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(channels) *
                  image::create_for_type(type, 1, 1, 1)->get_byte_size() >
              file_size) {
        throw util::Exception("Invalid image header: ", line);
      }
      ImageProxy proxy;
      proxy.is_dirty = true;
      proxy.name = tok[1];
      proxy.is_initialized = true;
      proxy.width = width;
      proxy.height = height;
      proxy.channels = channels;
      proxy.type = type;
      proxy.image = image::create_for_type(type, width, height, channels);
      images.push_back(proxy);
      // An index is kept and not a pointer, since later push_back calls may move the elements. The
      // two lists alone would not tell how images and blobs alternate in the file.
      payloads.emplace_back(true, images.size() - 1);
    } else if (tok[0] == "data" && tok.size() == 3) {
      const int size = util::string::convert<int>(tok[2]);
      if (size < 0 || static_cast<std::uint64_t>(size) > file_size) {
        throw util::Exception("Invalid data header: ", line);
      }
      BlobProxy proxy;
      proxy.is_dirty = true;
      proxy.name = tok[1];
      proxy.is_initialized = true;
      proxy.size = static_cast<std::uint64_t>(size);
      proxy.blob = ByteImage::create(size, 1, 1);
      blobs.push_back(proxy);
      payloads.emplace_back(false, blobs.size() - 1);
    } else if (tok[0] == "id" && tok.size() == 2) {
      set_value("view.id", tok[1]);
    } else if (tok[0] == "name" && tok.size() >= 2) {
      set_value("view.name", tok.concat(1));
    } else if (tok[0] == "camera-ext" && tok.size() == 13) {
      // The twelve numbers after the keyword are three for the translation and nine for the
      // rotation.
      set_value("camera.translation", tok.concat(1, 3));
      set_value("camera.rotation", tok.concat(4, 9));
    } else if (tok[0] == "camera-int" && tok.size() >= 2 && tok.size() <= 7) {
      // The focal length is required and the rest optional: "camera-int 0.9 0 0 1 0.5 0.5" gives
      // focal length 0.9, pixel aspect 1 and principal point "0.5 0.5". Tokens 2 and 3 are not
      // used.
      set_value("camera.focal_length", tok[1]);
      if (tok.size() >= 5) set_value("camera.pixel_aspect", tok[4]);
      if (tok.size() == 7) set_value("camera.principal_point", tok[5] + " " + tok[6]);
    } else {
      // Known keywords with the wrong number of tokens land here as well and are skipped with the
      // warning.
      std::cerr << "Unrecognized header: " << line << std::endl;
    }
  }

  // Payloads follow in header order, each as a text line of three tokens, the raw bytes and one
  // closing byte. The data goes straight into the buffers made while the headers were parsed.
  for (const auto& [is_image, index] : payloads) {
    std::string line;
    if (!std::getline(in, line)) throw util::Exception("Premature EOF while reading payload");
    util::Tokenizer tok;
    tok.split(trim(line));
    if (tok.size() != 3) throw util::Exception("Invalid embedding: ", line);
    char* bytes = is_image ? images[index].image->get_byte_pointer()
                           : reinterpret_cast<char*>(blobs[index].blob->get_data_pointer());
    const std::size_t expected = is_image ? images[index].image->get_byte_size() : blobs[index].blob->get_byte_size();
    // The second token must equal the buffer size exactly. The minus sign is tested separately
    // because converting a negative number to an unsigned type can wrap round instead of failing.
    if (util::string::convert<std::size_t>(tok[1], false) != expected || tok[1][0] == '-') {
      throw util::Exception("Unexpected embedding size");
    }
    in.read(bytes, static_cast<std::streamsize>(expected));
    // Takes the byte behind the payload so that the next getline starts on the next embedding
    // line. It must be there after the last payload too, or the stream fails and the load throws.
    in.get();
    if (!in) throw util::Exception("Premature EOF while reading payload");
  }
  // The header branches stored the camera as strings only; this fills the struct that get_camera
  // returns.
  camera_from_meta_data();
}

}  // namespace ivm
